# Compares the C-linkage functions that softdial exports (nm -D) with the voice library's
# exported-function table. Run by ctest with NM, PROGRAM and LIST set.
cmake_minimum_required(VERSION 3.25)
set(table
  KoSinglePacketDecode KoSinglePacketEncode KohvdiVOX_ForceLastWasVoice hvdiAGC
  hvdiDecStateGetCodec hvdiDeleteAGC hvdiDeleteDecState hvdiDeleteEncState
  hvdiDeleteEncryptionKey hvdiDeleteRate hvdiDeleteVOX hvdiEncStateSetCodec hvdiHint hvdiMix
  hvdiNewAGC hvdiNewDecState hvdiNewEncState hvdiNewEncryptionKey hvdiNewRate hvdiNewVOX
  hvdiPacketDecode hvdiPacketEncode hvdiPacketIsVoice hvdiRateFlow hvdiVOX hvdiVOXSilence)
list(SORT table)

# The linker's list names the whole table, no more.
file(READ ${LIST} list_text)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*" listed "${list_text}")
list(SORT listed)
if(NOT listed STREQUAL table)
  message(FATAL_ERROR "exports.list differs from the table:\n  ${listed}\n  ${table}")
endif()

# Defined function names (T) of C linkage in nm output; mangled C++ names (_Z...) and the
# C run-time's own underscore names are left out.
function(defined_functions out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${ARGN} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z][A-Za-z_0-9]*" rows "${text}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${row}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_functions(exported -D --defined-only ${PROGRAM})
if(NOT exported STREQUAL table)
  message(FATAL_ERROR "softdial exports\n  ${exported}\nexpected\n  ${table}")
endif()
list(LENGTH table count)
message(STATUS "softdial exports exactly the ${count} voice-library functions")
