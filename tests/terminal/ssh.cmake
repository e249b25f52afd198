# Tests of the SSH connection layer, against a real sshd and a scripted libssh server.
if(TARGET orvelle_ssh_test_support)
  orvelle_add_test(NAME ssh_key_parsing SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ssh_key_parsing.cpp
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME ssh_key_generation SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ssh_key_generation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME authorized_keys_install SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_authorized_keys_install.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME ssh_session_sshd SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ssh_session_sshd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME ssh_agent_jump SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ssh_agent_jump.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME port_forwarding SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_port_forwarding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME ssh_session_scripted SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ssh_session_scripted.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal)
endif()
if(TARGET orvelle_ssh)
  orvelle_add_test(NAME terminal_output_pacer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_output_pacer.cpp
    LIBRARIES orvelle_ssh LABELS terminal)
  orvelle_add_test(NAME name_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_name_lookup.cpp
    LIBRARIES orvelle_ssh LABELS terminal)
endif()
if(TARGET orvelle_ssh_test_support)
  orvelle_add_test(NAME sftp_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sftp_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SshSessionProbe.h
    LIBRARIES orvelle_ssh_test_support LABELS terminal files)
endif()
