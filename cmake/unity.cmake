# With -DCMAKE_UNITY_BUILD=ON (the test script's sanitizer trees) the sources
# of a target are compiled in batches. A source that includes the X11 or GTK
# headers is compiled on its own: their macros (None, Status, Bool, Screen)
# would break the sources after it in its batch. So is one that includes the
# GL headers: a neighbour that included them first, without the extension
# prototypes, would hide those from it.
function(orvanta_unity_alone)
  foreach(src ${ARGN})
    file(STRINGS "${src}" x11 REGEX "^#include <(X11/|gdk/gdkx|gtk/|GL/|SDL_opengl)" LIMIT_COUNT 1)
    if(x11)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
