# The service host setting turned into the form a browser reports (cmake -P this file).
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ServiceHost.cmake")

set(failures 0)

# setting | host[:port] | hostname
set(good
  "127.0.0.1:8443|127.0.0.1:8443|127.0.0.1"
  "service.example|service.example|service.example"
  "Service.EXAMPLE:443|service.example:443|service.example"
  "QiHe.XN--FIQS8S|qihe.xn--fiqs8s|qihe.xn--fiqs8s"
  "Bücher.Example:8443|xn--bcher-kva.example:8443|xn--bcher-kva.example"
  "栖禾.中国|xn--xwvy60b.xn--fiqs8s|xn--xwvy60b.xn--fiqs8s"
  "straße.de|xn--strae-oqa.de|xn--strae-oqa.de"
  "ＥＸＡＭＰＬＥ.com|example.com|example.com"
  "[::1]:8443|[::1]:8443|[::1]"
  "[FE80::1]|[fe80::1]|[fe80::1]"
  "host-1.example.|host-1.example.|host-1.example."
  "v1.example|v1.example|v1.example")
foreach(case IN LISTS good)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 setting)
  list(GET parts 1 want_host)
  list(GET parts 2 want_name)
  qv_normalise_service_host("${setting}" host name error)
  if(error OR NOT host STREQUAL want_host OR NOT name STREQUAL want_name)
    message(SEND_ERROR "`${setting}`: got `${host}` `${name}` (${error}), want `${want_host}` `${want_name}`")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

set(bad
  ""
  ":8443"
  "service.example:http"
  "service.example:0"
  "service.example:65536"
  "a b.example"
  "user@service.example"
  "service.example/path"
  "ser%76ice.example"
  "127.1"
  "127.0.0.01"
  "127.0.0.256"
  "0x7f.0.0.1"
  "1.2.3.4.5"
  "example.0x1")
foreach(setting IN LISTS bad)
  qv_normalise_service_host("${setting}" host name error)
  if(NOT error)
    message(SEND_ERROR "`${setting}`: accepted as `${host}`, want an error")
    math(EXPR failures "${failures} + 1")
  elseif(NOT error MATCHES "service host")
    message(SEND_ERROR "`${setting}`: the error does not name the setting: ${error}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
