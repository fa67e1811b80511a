# The host's rooms and what each may include of the others: the one table the build keeps
# (cmake/HostWall.cmake) and docs/architecture.md draws ("What each may include").
#
#   ROOM name   a folder of platform/ (root: platform/ itself); every folder is one
#   EVERY h...  the root's headers every room may include
#   FACES h...  the room's headers another room may include where its MAY names them;
#               any other header of the room is inner to it
#   MAY p...    what the room may include beyond its own headers and the root's EVERY:
#               room/face.h of another room, a bare face.h of the root, or a file or
#               folder/ of the program outside platform/
#
# A new room is one ROOM line; a header another room comes to need is a face of its room
# and an entry in that room's MAY, and the row of the document's table says why.
set(HOST_ROOMS
  ROOM root
    EVERY platform.h port.h host.h moments.h
    FACES testing.h
    MAY   start/start.h start/host_config.h start/player_settings.h screen/screen.h inputs/inputs.h
          line/device.h cable/cable.h meet/meet.h menu/menu.h record/recorder.h record/host_answers.h
  ROOM start
    FACES start.h host_config.h secret.h player_settings.h handoff.h
    MAY   cable/cable.h menu/menu.h meet/invitation.h record/recorder.h record/host_answers.h
          computer/decide.h
  ROOM screen
    FACES screen.h
    MAY   start/host_config.h inputs/inputs.h inputs/pointers.h line/line.h record/recorder.h
          standing/standing.h menu/menu.h
  ROOM inputs
    FACES inputs.h pointers.h
    MAY   screen/screen.h record/recorder.h record/host_answers.h computer/
  ROOM line
    FACES line.h device.h reader_thread.h
    MAY   start/host_config.h cable/cable.h record/recorder.h menu/menu.h testing.h
  ROOM cable
    FACES cable.h
    MAY   start/host_config.h line/line.h line/reader_thread.h meet/meet.h
  ROOM meet
    FACES meet.h invitation.h
    MAY   start/host_config.h start/secret.h cable/cable.h testing.h
  ROOM menu
    FACES menu.h
    MAY   start/host_config.h start/start.h start/player_settings.h start/handoff.h screen/screen.h inputs/pointers.h
          cable/cable.h meet/meet.h meet/invitation.h graphics/font.h
  ROOM record
    FACES recorder.h host_answers.h
    MAY   start/host_config.h screen/screen.h inputs/inputs.h line/line.h recorder/
)
