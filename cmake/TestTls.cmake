# A certificate authority made for the tests, and a server certificate it
# signed for 127.0.0.1 and localhost. Made once per build folder.
find_program(OPENSSL_PROGRAM openssl REQUIRED)
set(TIDEWICK_TEST_TLS_DIR "${CMAKE_BINARY_DIR}/test-tls")

if(NOT EXISTS "${TIDEWICK_TEST_TLS_DIR}/server.pem")
  file(MAKE_DIRECTORY "${TIDEWICK_TEST_TLS_DIR}")
  file(WRITE "${TIDEWICK_TEST_TLS_DIR}/server.ext"
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
  set(_steps
    "req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=tidewick-test-ca -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
    "req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr"
    "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile server.ext -out server.pem")
  foreach(step IN LISTS _steps)
    separate_arguments(_args UNIX_COMMAND "${step}")
    execute_process(COMMAND "${OPENSSL_PROGRAM}" ${_args}
      WORKING_DIRECTORY "${TIDEWICK_TEST_TLS_DIR}"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "openssl ${step} failed: ${_err}")
    endif()
  endforeach()
endif()
