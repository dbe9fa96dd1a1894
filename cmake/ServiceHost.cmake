# The service host as a browser writes it. Pages compare `location.hostname` with the configured
# name (the Fallback page does), and a browser reports that name in lower case and in its ASCII
# (IDNA) form: a setting written any other way would never match. So the build turns the setting
# into that form once, and every use (window address, page, certificate) takes the result.

# qv_normalise_service_host(<host[:port]> <out host[:port]> <out hostname> <out error>)
# Leaves an empty error and the normalised forms, or an error that says what is wrong.
function(qv_normalise_service_host value out_host out_name out_error)
  set(${out_host} "" PARENT_SCOPE)
  set(${out_name} "" PARENT_SCOPE)
  set(${out_error} "" PARENT_SCOPE)
  set(port "")
  if(value MATCHES "^\\[([0-9A-Fa-f:.]+)\\](:([0-9]+))?$")
    # An IPv6 literal keeps its brackets in `location.hostname`.
    string(TOLOWER "[${CMAKE_MATCH_1}]" name)
    set(port "${CMAKE_MATCH_3}")
  elseif(value MATCHES "^([^:]*):([0-9]+)$")
    set(name "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_2}")
  elseif(value MATCHES ":")
    set(${out_error} "the service host `${value}` has a port that is not a number" PARENT_SCOPE)
    return()
  else()
    set(name "${value}")
  endif()
  if(NOT port STREQUAL "" AND (port LESS 1 OR port GREATER 65535))
    set(${out_error} "the service host `${value}` has a port outside 1 to 65535" PARENT_SCOPE)
    return()
  endif()
  if(name STREQUAL "")
    set(${out_error} "the service host `${value}` has no host name" PARENT_SCOPE)
    return()
  endif()

  if(NOT name MATCHES "^\\[")
    if(name MATCHES "[^ -~]")
      # IDNA as browsers do it (UTS #46, non-transitional); libidn2's tool knows the tables.
      find_program(QV_IDN2 idn2)
      if(NOT QV_IDN2)
        set(${out_error} "the service host `${value}` is not ASCII: install idn2 (tools/setup.sh) "
                         "or write the host in its ASCII (xn--) form" PARENT_SCOPE)
        return()
      endif()
      execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 "${QV_IDN2}" --tr46nt -- "${name}"
                      RESULT_VARIABLE rc OUTPUT_VARIABLE ascii ERROR_VARIABLE why
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
      if(NOT rc EQUAL 0 OR ascii STREQUAL "")
        set(${out_error} "the service host `${value}` is not a valid international domain name: ${why}"
            PARENT_SCOPE)
        return()
      endif()
      set(name "${ascii}")
    endif()
    string(TOLOWER "${name}" name)
    # Characters no host name may hold; a browser refuses the address.
    if(name MATCHES "[^ -~]" OR name MATCHES "[] #%/:<>?@[\\^|]")
      set(${out_error} "the service host `${value}` holds a character no host name may hold"
          PARENT_SCOPE)
      return()
    endif()
    # A name whose last label is a number is an IPv4 address to a browser, which writes it as
    # four decimal numbers; accept it only in that form, so nothing is rewritten behind the build.
    string(REGEX REPLACE "\\.$" "" bare "${name}")
    string(REGEX REPLACE "^.*\\." "" last "${bare}")
    if(last MATCHES "^([0-9]+|0x[0-9a-f]*)$")
      set(canonical FALSE)
      if(name MATCHES "^(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)$")
        set(canonical TRUE)
        foreach(i 1 2 3 4)
          if(CMAKE_MATCH_${i} GREATER 255)
            set(canonical FALSE)
          endif()
        endforeach()
      endif()
      if(NOT canonical)
        set(${out_error} "the service host `${value}` reads as an IPv4 address: write it as four "
                         "decimal numbers from 0 to 255 (for example 127.0.0.1)" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()

  set(${out_name} "${name}" PARENT_SCOPE)
  if(port STREQUAL "")
    set(${out_host} "${name}" PARENT_SCOPE)
  else()
    set(${out_host} "${name}:${port}" PARENT_SCOPE)
  endif()
endfunction()
