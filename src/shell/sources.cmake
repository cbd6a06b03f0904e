# The command table reaches every module; the desktop only through its interfaces.
korvane_module(shell USES store kits trash jobs media relay preview platform SOURCES
  command.cpp
  commands.cpp
  dispatcher.cpp
  pickers.cpp
  records.cpp
  shell_commands.cpp
  support_chat.cpp
  url_host.cpp)
