# The labels and locks of the discovered tests, set by ctest itself once each executable's tests are
# known by name (tests/CMakeLists.txt has it read after them).
#
# Labels: `unit` for kelmo_unit_tests (the GameWall and TestFiles tests get it where they are
# added), `e2e` for kelmo_e2e_tests and kelmo_window_tests, `window` besides for kelmo_window_tests
# (they need Xvfb), `slow` for the tests matched below, and `netns` for those that build network namespaces.
#
# A filter is Suite.Test with * and ? as in --gtest_filter; an instantiation's prefix ("Cables/") and
# the parameter's comment ctest shows ("  # GetParam() = ...") are left out before matching.

# The tests that take many seconds each: over 5 s at `ctest -j4`. A test added to a suite named
# whole here is counted slow too, one added elsewhere is not: add it here when it takes that long
# (scripts/slow-tests names the tests whose last run disagrees with their label).
set(slow_tests
  AgainstTheComputer.ThePlayersEndEndsTheComputerToo
  Allocations.PassesOfTheComputerPlayerMovingAndChattingTakeNothingFromTheHeap
  ChatOverTheCable.*
  CommandLine.ABadOptionOrValueIsNamedAndNothingOpens
  CommandLine.OptionsWinOverTheirVariables
  ComputerChoiceAccepted.*
  ComputerGame.*
  ComputerGameAgainstAPeer.*
  EarlyMoves.*
  HostAndJoinScreens.TheInvitationCopiedOnTheHostScreenJoinsTheOtherWindowAndAMoveGoesEachWay
  HostAndJoinScreens.TheKeptRecordingsOfAHostedAndAJoinedGameReplayInStep
  Join.WhenEveryWayFailsEachIsSaidOnceAndTheJoinerKeepsTrying
  LeavingCleanly.*
  LineReportsFlood.*
  MappedJoinEnds.*
  ListenerHold.*
  ListenerHoldCutNetwork.*
  ListenerHoldQuietPeer.*
  ListenerLockout.*
  ListenerLockoutLog.*
  ListenerLockoutOpenFiles.*
  NoisyLine.*
  OriginalRestartsAsking.*
  OnionJoin*
  PeerKilled.*
  PeerKilledPtyLine.*
  PeerKilledTcpCable.*
  PrivateCable.ADiallerWithTheWrongSecretSaysSoOnceAndTriesAgainSlowly
  PrivateCable.TurnsAwayEveryIntruderAndThenPlaysTheRightPeer
  RouterDoorBed.ASecondCopyMapsAnotherPortAndOneTakenByAnotherDeviceIsPassedOver
  RouterDoorBed.TheLeaseIsRenewedWhileHeldAndLapsesOnceTheHolderIsKilled
  RouterDoorBed.TheRoutersIpv6FirewallGetsAPinholeThatGoesWithTheDoor
  RouterDoorLiars.OpenNothingAndSayWhyWithinTheBudget/NatPmpSilent
  SlowCable.*
  StartScreen.TheComputerChosenThereIsPlayedAndBeaten
  TcpFlood.*
  TcpFloodOfOneKind.*
  TorControlPort.*/APortThatDripsItsAnswerIsGivenUpOn
  TwoMachines.*
  WindowReplay.*)

# The tests that build network namespaces of their own (root, iproute2, nftables, miniupnpd; they skip
# without root).
set(netns_tests
  JoinNamespaces.*
  MappedJoin*
  OnionJoin*
  RouterDoor*)

# Tests that take something of the machine that two tests cannot have at once, each followed by its
# lock; ctest runs no two tests holding the same lock together.
#   kelmo-launcher-ports: --two and --computer listen on the first free port of 29600..29619, and a
#   copy left dialling a port another launcher took next would join the wrong game; the start screen's host
#   choice listens on 29600.
set(locked_tests
  AgainstTheComputer.* kelmo-launcher-ports
  TwoWindows.StandSideBySideWithTitlesOfTheirOwnAndEscInOneEndsBoth kelmo-launcher-ports
  TwoWindows.ABusyPortMovesTheGameToTheNext kelmo-launcher-ports
  StartScreen.TheComputerChosenThereIsPlayedAndBeaten kelmo-launcher-ports
  HostAndJoinScreens.TheInvitationCopiedOnTheHostScreenJoinsTheOtherWindowAndAMoveGoesEachWay kelmo-launcher-ports)

set(kelmo_unit_tests_LABELS unit)
set(kelmo_e2e_tests_LABELS e2e)
set(kelmo_window_tests_LABELS e2e window)

# One regular expression for a list of filters.
function(kelmo_filters_regex filters result)
  set(alternatives)
  foreach(filter IN LISTS filters)
    string(REPLACE "." "\\." regex "${filter}")
    string(REPLACE "*" ".*" regex "${regex}")
    string(REPLACE "?" "." regex "${regex}")
    list(APPEND alternatives "${regex}")
  endforeach()
  list(JOIN alternatives "|" regex)
  set(${result} "^(${regex})$" PARENT_SCOPE)
endfunction()

kelmo_filters_regex("${slow_tests}" slow_regex)
kelmo_filters_regex("${netns_tests}" netns_regex)
set(locks)
set(pairs ${locked_tests})
while(pairs)
  list(POP_FRONT pairs filter lock)
  list(APPEND locks ${lock})
  list(APPEND ${lock}_filters ${filter})
endwhile()
list(REMOVE_DUPLICATES locks)
foreach(lock IN LISTS locks)
  kelmo_filters_regex("${${lock}_filters}" ${lock}_regex)
endforeach()

foreach(executable kelmo_unit_tests kelmo_e2e_tests kelmo_window_tests)
  foreach(test IN LISTS ${executable}_TESTS)
    string(REGEX REPLACE "  # .*$" "" name "${test}")
    string(REGEX REPLACE "^[^./]+/" "" name "${name}")
    set(labels ${${executable}_LABELS})
    if(name MATCHES "${slow_regex}")
      list(APPEND labels slow)
    endif()
    if(name MATCHES "${netns_regex}")
      list(APPEND labels netns)
    endif()
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
    set(held)
    foreach(lock IN LISTS locks)
      if(name MATCHES "${${lock}_regex}")
        list(APPEND held ${lock})
      endif()
    endforeach()
    if(held)
      set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "${held}")
    endif()
  endforeach()
endforeach()
