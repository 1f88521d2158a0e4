# Runs configdump on a golden profile and compares its output with the
# expected document; also checks the error path.
#   -DCONFIGDUMP=<exe> -DGOLDEN=<dir> -DWORK=<scratch dir>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/rs)
foreach(name geoip-cn geosite-google geosite-douyin geosite-private)
  file(WRITE ${WORK}/rs/${name}.srs "seed")
endforeach()

execute_process(
  COMMAND ${CONFIGDUMP} --profile ${GOLDEN}/basic.profile.json --node hk-1 --mode " Rule " --secret golden-secret
          --rulesets ${WORK}/rs --direct "*.Corp.Example.,intranet.example, " --proxy "news.example,CORP.example"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${GOLDEN}/rule-vless-custom-partial.json want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "configdump output differs from rule-vless-custom-partial.json (exit ${rc})")
endif()

execute_process(
  COMMAND ${CONFIGDUMP} --profile ${GOLDEN}/basic.profile.json --node nowhere --mode rule --secret s --rulesets ${WORK}/rs
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT out STREQUAL "ERROR: selected node not found: nowhere\n")
  message(FATAL_ERROR "configdump error path: exit ${rc}, output '${out}'")
endif()
file(REMOVE_RECURSE ${WORK})
