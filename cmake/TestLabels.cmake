# Which builds run which test (see varnolink_label_test in Toolchain.cmake).
# A test not named here carries the label asan only.

# Concurrent code: the async primitives, the store and its lock, the
# inspector server, replay's threads, the transport's two halves, and the
# relay session with its streams end to end. These also run under
# ThreadSanitizer.
foreach(test async_primitives_test varnolink_transport_test request_store_test replay_test
             inspector_routing_test inspector_server_test varnolink_agent_e2e reliability_faults)
  set(VARNOLINK_TEST_LABELS_${test} asan tsan)
endforeach()

# Installing and packaging check the release layout, not the code's behaviour:
# the main build runs them, no sanitizer build does.
set(VARNOLINK_TEST_LABELS_varnolink_packaging packaging)

# Long load runs: their own label, run at full size by tools/soak.sh.
set(VARNOLINK_TEST_LABELS_reliability_soak soak)

# Executables a pytest suite drives beyond the client and the devrelay.
set(VARNOLINK_TEST_NEEDS_inspector_server_test inspector_test_server)

# Suites that need the relay's default port 127.0.0.1:8640 itself (the demo
# runs the devrelay there; the client's default-port test listens there).
# ctest never runs them side by side, so neither has to skip.
set(VARNOLINK_TEST_LOCKS_varnolink_agent_e2e port_8640)
set(VARNOLINK_TEST_LOCKS_devrelay_pytest port_8640)
