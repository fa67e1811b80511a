# The wall between the game and its host. Each name below is a header the game
# must not include; the build writes, for each, a header of that name that
# stops the compiler, and puts it in front of the game's include path.
#
#   GAME_WALL_DIR   every header of the host layer (platform/, any folder deep) but its
#                   two contracts, every header of the host libraries, and the system's
#                   headers of devices, sockets and files
#   RULES_WALL_DIR  the rules' headers, for the link, the drawing and the mouse
#
# Both lists are read from the build itself: the host layer's folders, the host
# libraries the build links (HOST_LIBRARIES, in CMakeLists.txt) and the rules'
# sources, so a new room, library or rule is walled without an edit here.
# Headers the standard library itself includes (unistd.h, pthread.h) cannot be
# walled; what they offer the game is nothing it calls.

set(GAME_WALL_DIR ${CMAKE_BINARY_DIR}/game-wall)
set(RULES_WALL_DIR ${CMAKE_BINARY_DIR}/rules-wall)

set(SYSTEM_HOST_HEADERS
  zlib.h X11/Xlib.h ifaddrs.h pwd.h sys/random.h sys/wait.h
  termios.h sys/ioctl.h sys/file.h fcntl.h poll.h sys/poll.h sys/epoll.h
  sys/socket.h netinet/in.h netinet/tcp.h arpa/inet.h netdb.h sys/un.h)

# Every header a host library installs, by the names the game could reach it:
# under the library's own include folders (SDL.h through -I/usr/include/SDL2) and
# from the include root (SDL2/SDL.h, openssl/ssl.h).
set(HOST_LIBRARY_HEADERS)
foreach(library ${HOST_LIBRARIES})
  string(REPLACE ":" ";" fields ${library})
  list(GET fields 0 prefix)
  list(GET fields 2 folder)
  set(roots ${${prefix}_INCLUDEDIR} ${${prefix}_INCLUDE_DIRS})
  list(REMOVE_DUPLICATES roots)
  foreach(root ${roots})
    # A library of one header at the include root (natpmp.h).
    if(folder MATCHES "\\.h$" AND EXISTS ${root}/${folder})
      list(APPEND HOST_LIBRARY_HEADERS ${folder})
    endif()
    foreach(base ${root} ${root}/${folder})
      if(IS_DIRECTORY ${base}/${folder})
        file(GLOB_RECURSE found RELATIVE ${base} ${base}/${folder}/*.h)
        list(APPEND HOST_LIBRARY_HEADERS ${found})
      endif()
    endforeach()
    # An include folder of the library's own (-I/usr/include/SDL2): its headers by their bare names.
    get_filename_component(name ${root} NAME)
    if(name STREQUAL folder)
      file(GLOB_RECURSE found RELATIVE ${root} ${root}/*.h)
      list(APPEND HOST_LIBRARY_HEADERS ${found})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES HOST_LIBRARY_HEADERS)

# The host layer's headers, but the two contracts the game is built on.
file(GLOB_RECURSE HOST_LAYER_HEADERS RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h)
list(REMOVE_ITEM HOST_LAYER_HEADERS platform/platform.h platform/port.h)

# The rules' headers: one beside each rule's source, but the state everyone reads.
set(RULES_HEADERS)
foreach(source ${RULES_SOURCES})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  string(REGEX REPLACE "\\.cpp$" ".h" header ${relative})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${header} AND NOT header IN_LIST RULES_READ_BY_ALL)
    list(APPEND RULES_HEADERS ${header})
  endif()
endforeach()

function(write_wall dir message)
  file(REMOVE_RECURSE ${dir})
  foreach(header ${ARGN})
    file(WRITE ${dir}/${header} "#error \"${message}: ${header}\"\n")
  endforeach()
endfunction()

write_wall(${GAME_WALL_DIR} "the game sees the host through platform/platform.h and platform/port.h alone"
  ${SYSTEM_HOST_HEADERS} ${HOST_LIBRARY_HEADERS} ${HOST_LAYER_HEADERS})
write_wall(${RULES_WALL_DIR} "the link, the drawing and the mouse do not call into the rules" ${RULES_HEADERS})

# Tests that the wall stands: a file of the game that includes one of those
# headers fails to build, with the wall's message; one that includes what the
# game may include builds. They run no program: the label `unit`.
function(add_game_wall_tests)
  set(flags -std=c++20 -fsyntax-only -Wall -Wextra)
  set(probe ${CMAKE_SOURCE_DIR}/tests/unit/wall/probe.cpp)
  add_test(NAME GameWall.TheGameBuildsOnItsOwnHeaders
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR} ${probe})
  add_test(NAME GameWall.TheDrawingBuildsOnTheGameState
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${RULES_WALL_DIR} -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR} ${probe})
  set(names GameWall.TheGameBuildsOnItsOwnHeaders GameWall.TheDrawingBuildsOnTheGameState)
  # One of each kind: a library's header by either name, a system one, a header of the
  # host's root and of rooms one folder down.
  foreach(header SDL.h SDL2/SDL.h png.h openssl/ssl.h openssl/evp.h miniupnpc/miniupnpc.h natpmp.h termios.h
                 sys/socket.h netinet/in.h
                 platform/host.h platform/testing.h platform/start/host_config.h platform/cable/tls_link.h
                 platform/record/recorder.h)
    string(MAKE_C_IDENTIFIER ${header} name)
    add_test(NAME GameWall.HostHeaderStopsTheBuild.${name}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DPROBE_HEADER=<${header}> -I${GAME_WALL_DIR} -I${CMAKE_SOURCE_DIR}
        ${probe})
    set_tests_properties(GameWall.HostHeaderStopsTheBuild.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "the game sees the host through")
    list(APPEND names GameWall.HostHeaderStopsTheBuild.${name})
  endforeach()
  foreach(header ${RULES_HEADERS})
    string(MAKE_C_IDENTIFIER ${header} name)
    add_test(NAME GameWall.RulesHeaderStopsTheDrawing.${name}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DPROBE_HEADER=<${header}> -I${RULES_WALL_DIR} -I${GAME_WALL_DIR}
        -I${CMAKE_SOURCE_DIR} ${probe})
    set_tests_properties(GameWall.RulesHeaderStopsTheDrawing.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "do not call into the rules")
    list(APPEND names GameWall.RulesHeaderStopsTheDrawing.${name})
  endforeach()
  set_tests_properties(${names} PROPERTIES LABELS unit)
endfunction()
