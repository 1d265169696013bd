# The WebView2 SDK from NuGet, restored once per build folder by the .NET SDK
# from a project file with a pinned version. Defines tidewick::webview2: the
# SDK's headers and its x64 loader.
if(TARGET tidewick::webview2)
  return()
endif()
find_program(DOTNET_PROGRAM dotnet)
if(NOT DOTNET_PROGRAM)
  message(FATAL_ERROR "The Windows build restores the WebView2 SDK with the .NET SDK (dotnet), which is missing")
endif()
set(_packages "${CMAKE_BINARY_DIR}/nuget")
set(_project "${CMAKE_CURRENT_LIST_DIR}/webview2-sdk/WebView2Sdk.csproj")
file(STRINGS "${_project}" _reference REGEX "Microsoft.Web.WebView2\" Version=")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" _version "${_reference}")
set(_sdk "${_packages}/microsoft.web.webview2/${_version}/build/native")
if(NOT EXISTS "${_sdk}/include/WebView2.h")
  message(STATUS "Restoring the WebView2 SDK ${_version}")
  execute_process(
    COMMAND "${DOTNET_PROGRAM}" restore "${_project}" --packages "${_packages}"
            -p:BaseIntermediateOutputPath=${CMAKE_BINARY_DIR}/nuget-obj/
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${_sdk}/include/WebView2.h")
    message(FATAL_ERROR "dotnet restore of the WebView2 SDK failed:\n${out}")
  endif()
endif()

add_library(tidewick::webview2 INTERFACE IMPORTED GLOBAL)
set_target_properties(tidewick::webview2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/webview2-sdk/include;${_sdk}/include")
set(TIDEWICK_WEBVIEW2_LOADER "${_sdk}/x64/WebView2Loader.dll" CACHE INTERNAL "")
