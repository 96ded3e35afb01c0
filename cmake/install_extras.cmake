# The manual page and the shell completions, installed beside the program.
# zsh looks in share/zsh/site-functions below /usr/local and on NetBSD; Debian's zsh looks in
# share/zsh/vendor-completions below /usr, where the Debian package puts the function.
set(VESK_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions" CACHE STRING
  "Where the zsh completion function _vesk is installed, below the prefix")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/vesk.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/vesk.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vesk)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/_vesk
  DESTINATION ${VESK_ZSH_COMPLETION_DIR})
