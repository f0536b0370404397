# SPDX-License-Identifier: MIT
# What keeps the tests that run at once (ctest -j) out of each other's way.
# Each test makes its own temporary home, runtime folder and ports (asked of
# the kernel); two things remain shared by nature, and are given per test:
# - an X display: the GUI tests run under tests/support/with_xvfb, an Xvfb of
#   their own on a display it picks itself;
# - the build's feedback port: the companion sends to one fixed port on
#   loopback, where the tests that check what it sends start the reference
#   service. They run under tests/support/own_network, a network namespace
#   with a loopback of its own, where the machine gives one (root, or
#   unprivileged user namespaces). Where it does not, they take turns on
#   the lock OSTRELLE_PORT_LOCK.
#
# The tests whose companion uploads to the reference service and trusts it
# through the build's CA folder (OSTRELLE_REFERENCE_PKI_DIR) carry the label
# reference-ca: the service they start keeps its CA there. The package build
# (debian/rules), whose CA folder is the system's, leaves them out.
#
# ostrelle_test_runner(<target> [PORT] [DISPLAY]) sets the runner of a test
# program, for its discovery as for its tests; splice OSTRELLE_PORT_LOCK into
# the PROPERTIES of the tests that use the port.
# ostrelle_wayland_test(<target> <test>) runs one test of a GUI program that
# uses the port again under a headless Wayland compositor of its own
# (tests/support/with_wayland), as the CTest test wayland.<test>.

execute_process(COMMAND id -u OUTPUT_VARIABLE _ostrelle_user_id OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OSTRELLE_WITH_XVFB ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb)
set(OSTRELLE_OWN_NETWORK ${PROJECT_SOURCE_DIR}/tests/support/own_network)
execute_process(COMMAND ${OSTRELLE_OWN_NETWORK} true
  RESULT_VARIABLE _ostrelle_own_network OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
if(_ostrelle_own_network EQUAL 0)
  set(OSTRELLE_PORT_RUNNER ${OSTRELLE_OWN_NETWORK})
  set(OSTRELLE_PORT_LOCK "")
else()
  message(STATUS "No network namespace for the tests: the tests on the feedback port run one at a time")
  set(OSTRELLE_PORT_RUNNER "")
  set(OSTRELLE_PORT_LOCK RESOURCE_LOCK ostrelle_reference_service_port)
endif()

# The package tests and the demo's script run the companion in a sandbox of
# bwrap's, and a few tests of the companion make a private mount namespace
# (as root). Where the machine cannot make them (a chroot, whose / is no
# mount point, or a container that forbids new namespaces) those tests fail
# with the line tests/support/isolation_check prints; the build says it now.
set(OSTRELLE_ISOLATION_CHECK ${PROJECT_SOURCE_DIR}/tests/support/isolation_check)
foreach(_ostrelle_kind bwrap mount)
  execute_process(COMMAND ${OSTRELLE_ISOLATION_CHECK} ${_ostrelle_kind}
    RESULT_VARIABLE _ostrelle_isolation OUTPUT_VARIABLE _ostrelle_isolation_why
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT 30)
  # A private mount namespace is made by the tests that run as root only.
  if(NOT _ostrelle_isolation EQUAL 0 AND (_ostrelle_kind STREQUAL "bwrap" OR _ostrelle_user_id STREQUAL "0"))
    message(WARNING "${_ostrelle_isolation_why}: the tests that need it will fail")
  endif()
endforeach()

function(ostrelle_test_runner target)
  cmake_parse_arguments(arg "PORT;DISPLAY" "" "" ${ARGN})
  # The display first: its X server starts outside the test's network
  # namespace (see tests/support/with_xvfb), and the test inside reaches it
  # through the socket's path.
  set(runner "")
  if(arg_DISPLAY)
    list(APPEND runner ${OSTRELLE_WITH_XVFB})
  endif()
  if(arg_PORT)
    list(APPEND runner ${OSTRELLE_PORT_RUNNER})
  endif()
  if(runner)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  endif()
endfunction()

function(ostrelle_wayland_test target test)
  add_test(NAME wayland.${test}
    COMMAND ${OSTRELLE_PORT_RUNNER} ${PROJECT_SOURCE_DIR}/tests/support/with_wayland $<TARGET_FILE:${target}>
      --gtest_filter=${test})
  set_tests_properties(wayland.${test} PROPERTIES
    TIMEOUT 180 LABELS "wayland;gui" PROCESSORS 2 ${OSTRELLE_PORT_LOCK})
endfunction()
