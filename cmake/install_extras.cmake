# The manual page and the shell completions, installed beside the program.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/vesk.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/vesk.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vesk)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/_vesk
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
