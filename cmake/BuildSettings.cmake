# Build-time settings of the Launcher. They are compiled into
# src/config/build_settings.h; nothing is read at run time.

set(GOOGLE_CLIENT_ID "" CACHE STRING "OAuth 2.0 client id of the Launcher (desktop application)")
set(GOOGLE_AUTHORIZATION_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth"
    CACHE STRING "OAuth 2.0 authorization endpoint, without query")
set(ACCOUNT_SERVICE_BASE_URL "" CACHE STRING "Scheme and host of the account service, no trailing /")
set(UPDATE_ENDPOINT "" CACHE STRING "HTTPS address of the update manifest (…/launcher/latest.json)")
set(UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public key file that signs releases")

# Test-only settings.
set(LAUNCHER_TEST_CA_FILE "" CACHE FILEPATH "PEM file the HTTPS client trusts instead of the system store (tests only)")
option(LAUNCHER_AUTOMATION "Allow WebDriver automation of the window (tests only)" OFF)
option(TIDEWICK_TEST_TLS "Generate a test certificate authority and trust it (tests only)" OFF)
option(TIDEWICK_RELEASE "Release build: refuse test-only settings" OFF)
option(TIDEWICK_PLAIN_VIEW
  "Windows test builds: a plain child window stands where the web view would be (tests only)" OFF)
option(TIDEWICK_PAGE_DEV_SERVER
       "Load the page from the development server at http://127.0.0.1:5173 instead of the embedded files"
       OFF)

if(TIDEWICK_TEST_TLS)
  include(TestTls)
  if(LAUNCHER_TEST_CA_FILE STREQUAL "")
    set(LAUNCHER_TEST_CA_FILE "${TIDEWICK_TEST_TLS_DIR}/ca.pem" CACHE FILEPATH "" FORCE)
  endif()
endif()

function(_tidewick_require_value name)
  if("${${name}}" STREQUAL "")
    message(FATAL_ERROR "${name} must be set for this build (-D${name}=…)")
  endif()
endfunction()

function(_tidewick_require_prefix name prefix)
  string(FIND "${${name}}" "${prefix}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${name} must start with ${prefix} (got \"${${name}}\")")
  endif()
endfunction()

foreach(setting GOOGLE_CLIENT_ID GOOGLE_AUTHORIZATION_ENDPOINT ACCOUNT_SERVICE_BASE_URL UPDATE_ENDPOINT UPDATE_PUBKEY)
  _tidewick_require_value(${setting})
endforeach()
string(REGEX MATCH "/$" _trailing_slash "${ACCOUNT_SERVICE_BASE_URL}")
if(_trailing_slash)
  message(FATAL_ERROR "ACCOUNT_SERVICE_BASE_URL must not end with /")
endif()
if(NOT GOOGLE_AUTHORIZATION_ENDPOINT MATCHES "/o/oauth2/v2/auth$")
  message(FATAL_ERROR "GOOGLE_AUTHORIZATION_ENDPOINT must end with the path /o/oauth2/v2/auth and carry no query")
endif()
_tidewick_require_prefix(UPDATE_ENDPOINT "https://")
string(LENGTH "${UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "UPDATE_PUBKEY must be the 152-character base64 of a minisign public key file")
endif()

if(TIDEWICK_RELEASE)
  if(NOT LAUNCHER_TEST_CA_FILE STREQUAL "" OR LAUNCHER_AUTOMATION OR TIDEWICK_TEST_TLS OR TIDEWICK_PLAIN_VIEW)
    message(FATAL_ERROR "A release build refuses LAUNCHER_TEST_CA_FILE, LAUNCHER_AUTOMATION, TIDEWICK_TEST_TLS and TIDEWICK_PLAIN_VIEW")
  endif()
  if(TIDEWICK_PAGE_DEV_SERVER)
    message(FATAL_ERROR "A release build serves the embedded page; it refuses TIDEWICK_PAGE_DEV_SERVER")
  endif()
  _tidewick_require_prefix(ACCOUNT_SERVICE_BASE_URL "https://")
  _tidewick_require_prefix(GOOGLE_AUTHORIZATION_ENDPOINT "https://")
endif()

set(TIDEWICK_VERSION "${PROJECT_VERSION}")
set(TIDEWICK_IDENTIFIER "com.brackenfold.tidewicklauncher")
# Windows: the id under which the taskbar groups the Launcher's window with the
# Start-menu shortcut, which the installer gives the same id.
set(TIDEWICK_APP_USER_MODEL_ID "Brackenfold.Tidewick")
# The kind of package the executable is distributed in, recorded in it: its
# updates are looked up under "<os>-<arch>-<kind>" first, then "<os>-<arch>".
# Windows builds ship in the executable installer ("nsis"; "msi" for a
# Windows Installer package); Linux builds in the archive ("targz").
if(WIN32)
  set(TIDEWICK_PACKAGE_KIND "nsis" CACHE STRING "The package the Launcher is distributed in: nsis or msi")
  set_property(CACHE TIDEWICK_PACKAGE_KIND PROPERTY STRINGS nsis msi)
  if(NOT TIDEWICK_PACKAGE_KIND MATCHES "^(nsis|msi)$")
    message(FATAL_ERROR "TIDEWICK_PACKAGE_KIND is \"${TIDEWICK_PACKAGE_KIND}\"; give nsis or msi")
  endif()
else()
  set(TIDEWICK_PACKAGE_KIND "targz")
endif()
# The embedded page's origin. WebKitGTK serves a scheme of the application's
# own; WebView2 answers requests to a host name reserved never to resolve, so
# no server anywhere can answer for it.
if(WIN32)
  set(TIDEWICK_PAGE_ORIGIN "https://app.tidewick.invalid")
else()
  set(TIDEWICK_PAGE_ORIGIN "tidewick://app")
endif()
if(TIDEWICK_PAGE_DEV_SERVER)
  set(TIDEWICK_PAGE_DEV_SERVER_BOOL true)
else()
  set(TIDEWICK_PAGE_DEV_SERVER_BOOL false)
endif()
# Test builds may read their test seams from the environment.
if(LAUNCHER_AUTOMATION OR TIDEWICK_TEST_TLS OR TIDEWICK_PLAIN_VIEW)
  set(TIDEWICK_TEST_SEAMS_BOOL true)
else()
  set(TIDEWICK_TEST_SEAMS_BOOL false)
endif()
