# A private network namespace with only loopback up, where one can be made
# (scripts/obs/private-net.sh): every test of `target` runs inside its own, so
# fixed ports are its alone and nothing outside this machine is reached.
function(corvane_private_network target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/obs/private-net.sh)
endfunction()
