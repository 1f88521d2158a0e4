# The code that proves a profile comes from one of our servers. A release
# build (no development endpoints) must carry one of 8 hexadecimal digits:
# without it the shipped client would accept profiles from any server. In
# development builds it may be empty, and OVRIN_HTTP_VERIFY_CODE decides.
#
# Also run as a script by the tests:
#   cmake -DCODE=<code> -DRELEASE=<ON|OFF> -P verify_code.cmake
function(ovrin_check_verify_code code release)
  if(release)
    if(NOT code MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
      message(FATAL_ERROR "A release build needs -DOVRIN_SUBSCRIPTION_VERIFY_CODE=<8 hexadecimal digits>, "
                          "got '${code}'. Without it profiles would be accepted from any server.")
    endif()
  elseif(code AND NOT code MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "OVRIN_SUBSCRIPTION_VERIFY_CODE must be hexadecimal digits, got '${code}'")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ovrin_check_verify_code("${CODE}" "${RELEASE}")
endif()
