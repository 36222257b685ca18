# What may link what, checked when the build is configured (a slip fails the
# configure step, naming the targets):
#  - no link cycle between the product's libraries: static libraries accept
#    one silently, and then which feature is below which is anyone's guess;
#  - only the chat floor links the IRC library (`CORVANE_IRC_USERS`, and the
#    tests of the chat floor and of the library itself, `CORVANE_IRC_TESTS`):
#    every line to chat passes its sender, which cleans and paces it.
# A link written inside a generator expression ($<BUILD_INTERFACE:...>,
# $<LINK_ONLY:...>, a condition) counts as the link it may become; only an
# install interface, which never builds here, is left out.
# corvane_check_link_rules(<folder>...) checks the targets made under the
# folders; the top-level CMakeLists.txt calls it once, deferred to the end.
include_guard(GLOBAL)

set(CORVANE_IRC_LIBRARY corvane_irc)
set(CORVANE_IRC_USERS corvane_twitch_chat_commands)
set(CORVANE_IRC_TESTS twitch_chat_bot_tests irc_real_tests fuzz_irc_message)

function(_corvane_link_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvane_link_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets `t` links directly (aliases resolved, outside libraries left
# out; inside a generator expression every name that is a target counts).
function(_corvane_links_of t out)
  set(found "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${t} ${property})
    if(NOT links)
      continue()
    endif()
    # A generator expression may hold a ; of its own: join it back first.
    string(REPLACE ";" "\n" joined "${links}")
    string(REGEX REPLACE "\\$<INSTALL_INTERFACE:[^>]*>" "" joined "${joined}")
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${joined}")
    foreach(l IN LISTS names)
      if(NOT TARGET ${l})
        continue()
      endif()
      get_target_property(real ${l} ALIASED_TARGET)
      if(real)
        set(l ${real})
      endif()
      list(APPEND found ${l})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(corvane_check_link_rules)
  set(targets "")
  foreach(dir IN LISTS ARGN)
    _corvane_link_targets(${dir} more)
    list(APPEND targets ${more})
  endforeach()
  set(nodes "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      list(APPEND nodes ${t})
    endif()
  endforeach()
  foreach(t IN LISTS nodes)
    _corvane_links_of(${t} links)
    set(_edges_${t} ${links})
    if(CORVANE_IRC_LIBRARY IN_LIST links AND NOT t IN_LIST CORVANE_IRC_USERS AND NOT t IN_LIST CORVANE_IRC_TESTS)
      message(FATAL_ERROR "${t} links ${CORVANE_IRC_LIBRARY}: write to chat through the chat floor's sender "
                          "(twitch_chat::send_chat_line(text, cause), or queue_chat_line(text, cause) from a listener step)")
    endif()
  endforeach()
  # Depth first; a target met again while still on the path closes a cycle.
  set(done "")
  foreach(start IN LISTS nodes)
    if(start IN_LIST done)
      continue()
    endif()
    set(path ${start})
    set(next_${start} ${_edges_${start}})
    while(path)
      list(GET path -1 top)
      if(NOT next_${top})
        list(APPEND done ${top})
        list(POP_BACK path)
        continue()
      endif()
      list(POP_FRONT next_${top} child)
      if(NOT child IN_LIST nodes OR child IN_LIST done)
        continue()
      endif()
      if(child IN_LIST path)
        list(FIND path ${child} at)
        list(SUBLIST path ${at} -1 cycle)
        list(APPEND cycle ${child})
        list(JOIN cycle " -> " shown)
        message(FATAL_ERROR "link cycle: ${shown}\n"
                            "Static libraries accept a cycle silently; break it with a hook (src/app/late_hooks/, "
                            "twitch_chat::hooks()) so each library sits below the ones that use it.")
      endif()
      list(APPEND path ${child})
      set(next_${child} ${_edges_${child}})
    endwhile()
  endforeach()
endfunction()
