# The SSH connection layer: TCP socket, key parsing, host key check, SSH client and session (no QML).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET GLOBAL libssh>=0.10)
# Argon2 derives the keys of PuTTY's version 3 key files.
pkg_check_modules(LIBARGON2 REQUIRED IMPORTED_TARGET GLOBAL libargon2)

add_library(orvelle_ssh ${ORVELLE_LIBRARY_TYPE}
  ${CMAKE_CURRENT_LIST_DIR}/TcpSSHSocket.cpp ${CMAKE_CURRENT_LIST_DIR}/TcpSSHSocket.h
  ${CMAKE_CURRENT_LIST_DIR}/NameLookup.cpp ${CMAKE_CURRENT_LIST_DIR}/NameLookup.h
  ${CMAKE_CURRENT_LIST_DIR}/OpenSshKeyFormat.cpp ${CMAKE_CURRENT_LIST_DIR}/OpenSshKeyFormat.h
  ${CMAKE_CURRENT_LIST_DIR}/SshKeyParser.cpp ${CMAKE_CURRENT_LIST_DIR}/SshKeyParser.h
  ${CMAKE_CURRENT_LIST_DIR}/EvpKey.cpp ${CMAKE_CURRENT_LIST_DIR}/EvpKey.h
  ${CMAKE_CURRENT_LIST_DIR}/Pkcs8KeyFormat.cpp ${CMAKE_CURRENT_LIST_DIR}/Pkcs8KeyFormat.h
  ${CMAKE_CURRENT_LIST_DIR}/PuttyKeyFormat.cpp ${CMAKE_CURRENT_LIST_DIR}/PuttyKeyFormat.h
  ${CMAKE_CURRENT_LIST_DIR}/BlowfishState.cpp ${CMAKE_CURRENT_LIST_DIR}/BlowfishState.h
  ${CMAKE_CURRENT_LIST_DIR}/BcryptPbkdf.cpp ${CMAKE_CURRENT_LIST_DIR}/BcryptPbkdf.h
  ${CMAKE_CURRENT_LIST_DIR}/SshKeyGenerator.cpp ${CMAKE_CURRENT_LIST_DIR}/SshKeyGenerator.h
  ${CMAKE_CURRENT_LIST_DIR}/PublicKeyText.cpp ${CMAKE_CURRENT_LIST_DIR}/PublicKeyText.h
  ${CMAKE_CURRENT_LIST_DIR}/HostKeyCheck.cpp ${CMAKE_CURRENT_LIST_DIR}/HostKeyCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/KnownHostStore.h
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardInteractive.h
  ${CMAKE_CURRENT_LIST_DIR}/SshClient.cpp ${CMAKE_CURRENT_LIST_DIR}/SshClient.h
  ${CMAKE_CURRENT_LIST_DIR}/AgentForwarding.cpp ${CMAKE_CURRENT_LIST_DIR}/AgentForwarding.h
  ${CMAKE_CURRENT_LIST_DIR}/JumpRelay.cpp ${CMAKE_CURRENT_LIST_DIR}/JumpRelay.h
  ${CMAKE_CURRENT_LIST_DIR}/ForwardRule.cpp ${CMAKE_CURRENT_LIST_DIR}/ForwardRule.h
  ${CMAKE_CURRENT_LIST_DIR}/Socks5.cpp ${CMAKE_CURRENT_LIST_DIR}/Socks5.h
  ${CMAKE_CURRENT_LIST_DIR}/PortForwarding.cpp ${CMAKE_CURRENT_LIST_DIR}/PortForwarding.h
  ${CMAKE_CURRENT_LIST_DIR}/SshSession.cpp ${CMAKE_CURRENT_LIST_DIR}/SshSession.h
  ${CMAKE_CURRENT_LIST_DIR}/RemoteCommand.cpp ${CMAKE_CURRENT_LIST_DIR}/RemoteCommand.h
  ${CMAKE_CURRENT_LIST_DIR}/AuthorizedKeysInstall.cpp ${CMAKE_CURRENT_LIST_DIR}/AuthorizedKeysInstall.h
  ${CMAKE_CURRENT_LIST_DIR}/SftpClient.cpp ${CMAKE_CURRENT_LIST_DIR}/SftpClient.h ${CMAKE_CURRENT_LIST_DIR}/SftpCall.h ${CMAKE_CURRENT_LIST_DIR}/RemotePath.h
  ${CMAKE_CURRENT_LIST_DIR}/SftpFileCopy.cpp ${CMAKE_CURRENT_LIST_DIR}/SftpFileCopy.h
  ${CMAKE_CURRENT_LIST_DIR}/OutputPacer.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputPacer.h
)
target_include_directories(orvelle_ssh PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvelle_ssh
  PUBLIC orvelle_services PkgConfig::LIBSSH Qt6::Core QCoro6::Core
  PRIVATE Qt6::Concurrent Threads::Threads OpenSSL::Crypto PkgConfig::LIBARGON2)
