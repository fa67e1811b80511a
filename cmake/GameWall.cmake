# The wall between the game and its host. Each name below is a header the game
# must not include; the build writes, for each, a header of that name that
# stops the compiler, and puts it in front of the game's include path.
#
#   GAME_WALL_DIR    host headers and the host layer's own headers
#   FLOOR1_WALL_DIR  the rules' headers, for the drawing, the mouse and the link
#
# Headers the standard library itself includes (unistd.h, pthread.h) cannot be
# walled; what they offer the game is nothing it calls.

set(GAME_WALL_DIR ${CMAKE_BINARY_DIR}/game-wall)
set(FLOOR1_WALL_DIR ${CMAKE_BINARY_DIR}/floor1-wall)

set(HOST_HEADERS
  SDL.h SDL2/SDL.h png.h pngconf.h zlib.h X11/Xlib.h
  termios.h sys/ioctl.h sys/file.h fcntl.h poll.h sys/poll.h sys/epoll.h
  sys/socket.h netinet/in.h netinet/tcp.h arpa/inet.h netdb.h sys/un.h)

# The host layer's headers, but the two contracts the game is built on.
file(GLOB_RECURSE HOST_LAYER_HEADERS RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h)
list(REMOVE_ITEM HOST_LAYER_HEADERS platform/platform.h platform/port.h)

set(RULES_HEADERS game/board.h game/chat.h game/pass.h game/receiver.h game/roles.h)

function(write_wall dir message)
  file(REMOVE_RECURSE ${dir})
  foreach(header ${ARGN})
    file(WRITE ${dir}/${header} "#error \"${message}: ${header}\"\n")
  endforeach()
endfunction()

write_wall(${GAME_WALL_DIR} "the game sees the host through platform/platform.h and platform/port.h alone"
  ${HOST_HEADERS} ${HOST_LAYER_HEADERS})
write_wall(${FLOOR1_WALL_DIR} "the link, the drawing and the mouse do not call into the rules" ${RULES_HEADERS})

# Tests that the wall stands: a file of the game that includes one of those
# headers fails to build, with the wall's message; one that includes what the
# game may include builds. They run no program: the label `unit`.
function(add_game_wall_tests)
  set(flags -std=c++20 -fsyntax-only -Wall -Wextra)
  set(probe ${CMAKE_SOURCE_DIR}/tests/unit/wall/probe.cpp)
  add_test(NAME GameWall.TheGameBuildsOnItsOwnHeaders
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR} ${probe})
  add_test(NAME GameWall.TheDrawingBuildsOnTheGameState
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${FLOOR1_WALL_DIR} -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR} ${probe})
  foreach(header SDL.h png.h termios.h sys/socket.h netinet/in.h platform/host.h platform/start/host_config.h)
    string(MAKE_C_IDENTIFIER ${header} name)
    add_test(NAME GameWall.HostHeaderStopsTheBuild.${name}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DPROBE_HEADER=<${header}> -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR}
        ${probe})
    set_tests_properties(GameWall.HostHeaderStopsTheBuild.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "the game sees the host through")
  endforeach()
  foreach(header ${RULES_HEADERS})
    string(MAKE_C_IDENTIFIER ${header} name)
    add_test(NAME GameWall.RulesHeaderStopsTheDrawing.${name}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DPROBE_HEADER=<${header}> -I${FLOOR1_WALL_DIR} -I${GAME_WALL_DIR}
        -I${CMAKE_SOURCE_DIR} ${probe})
    set_tests_properties(GameWall.RulesHeaderStopsTheDrawing.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "do not call into the rules")
  endforeach()
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(FILTER tests INCLUDE REGEX "^GameWall\\.")
  set_tests_properties(${tests} PROPERTIES LABELS unit)
endfunction()
