# Installs the page's npm packages when they are missing or the lockfile changed.
#   cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P npm-ci.cmake
# The stamp lives inside node_modules, so removing that folder also forgets it.
if(NOT NPM OR NOT UI_DIR)
  message(FATAL_ERROR "npm-ci.cmake: NPM and UI_DIR must be given")
endif()

set(_lock "${UI_DIR}/package-lock.json")
set(_stamp "${UI_DIR}/node_modules/.tidewick-npm-ci")

if(NOT EXISTS "${UI_DIR}/node_modules" OR NOT EXISTS "${_stamp}" OR "${_lock}" IS_NEWER_THAN "${_stamp}")
  message(STATUS "ui: npm ci")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "ui: npm ci failed (${_result})")
  endif()
  file(TOUCH "${_stamp}")
endif()
