# Checks the dynamic symbol table of the built shared object against the
# interface a caller is compiled for: every name below is defined, and nothing
# else is, apart from the linker's own symbols. Also checks the file and its
# SONAME are the unversioned libbrivo.so that a caller's DT_NEEDED names.
#   cmake -DLIB=<libbrivo.so> -DNM=<nm> -DREADELF=<readelf> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  # image utilities, under their C++ names and undecorated
  _Z19zrcommon_getVersionv                                       zrcommon_getVersion
  _Z19zrcommon_resizeNV21PKhS0_jjjjPhS1_jjjj                     zrcommon_resizeNV21
  _Z26zrcommon_convertNV21ToRGBAPKhS0_jjjjPhj                    zrcommon_convertNV21ToRGBA
  _Z26zrcommon_convertRGBAToNV21PKhjjjPhS1_jj                    zrcommon_convertRGBAToNV21
  # multi-frame capture, likewise
  _Z11velora_initv                                               velora_init
  _Z16velora_configurefff                                        velora_configure
  _Z17velora_alignFramePKhS0_jjS0_S0_jjjjPhS1_jjPi               velora_alignFrame
  _Z14velora_processPKPKhS2_jjjjjPKPKijjjPhS7_jjRiS8_S8_S8_      velora_process
  _ZN4kavo19VeloraTunableParamsC1Ev
  _ZN4kavo19VeloraTunableParamsC2Ev
  # anti-shaking: undecorated only
  antiShaking_selectSharpestFrame
  # single-frame brightening
  _ZN12BrivoWrapper12createEngineERP19KelBrivoBrighteningjjffbbfffjjffffffbfffffbbffbbffb
  _ZN12BrivoWrapper12processFrameEP19KelBrivoBrighteningjjPKhS3_jjS3_S3_jjPhS4_jj
  _ZN12BrivoWrapper10getTimingsEP19KelBrivoBrighteningRfS2_S2_S2_
  _ZN12BrivoWrapper13destroyEngineEP19KelBrivoBrightening
  _ZN12BrivoWrapper18BrivoWrapperStatus6createERP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus13createOrAdoptERP22BrivoWrapperStatusImplS2_
  _ZN12BrivoWrapper18BrivoWrapperStatus4copyEP22BrivoWrapperStatusImplS2_
  _ZN12BrivoWrapper18BrivoWrapperStatus7destroyEP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus9isSuccessEP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus14isDspAvailableEP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus9isCpuUsedEP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus7isValidEP22BrivoWrapperStatusImpl
  _ZN12BrivoWrapper18BrivoWrapperStatus8setErrorEP22BrivoWrapperStatusImplNS0_9ErrorTypeE
  # the status record's constructor and accessors
  _ZN22BrivoWrapperStatusImplC1Ev
  _ZN22BrivoWrapperStatusImplC2Ev
  _ZN22BrivoWrapperStatusImpl10getCpuUsedEv
  _ZN22BrivoWrapperStatusImpl8getValidEv
  _ZN22BrivoWrapperStatusImpl10getSuccessEv
  _ZN22BrivoWrapperStatusImpl15getDspAvailableEv
  _ZN22BrivoWrapperStatusImpl10setCpuUsedEj
  _ZN22BrivoWrapperStatusImpl8setValidEj
  _ZN22BrivoWrapperStatusImpl10setSuccessEh
  _ZN22BrivoWrapperStatusImpl15setDspAvailableEh
)
# What the linker itself may define in a shared object.
set(linker_symbols _init _fini _edata _end __bss_start __end__ __bss_start__ __bss_end__ _bss_end__)

foreach(var LIB NM READELF)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

get_filename_component(name ${LIB} NAME)
if(NOT name STREQUAL "libbrivo.so" OR IS_SYMLINK ${LIB})
  message(FATAL_ERROR "the library is ${LIB}, not a plain file libbrivo.so")
endif()
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libbrivo\\.so\\]")
  string(REGEX MATCH "\\(SONAME\\)[^\n]*" soname "${dynamic}")
  message(FATAL_ERROR "SONAME is not libbrivo.so: ${soname}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(missing "")
foreach(sym IN LISTS expected)
  if(NOT sym IN_LIST defined)
    list(APPEND missing "${sym}")
  endif()
endforeach()
set(extra "")
foreach(sym IN LISTS defined)
  if(NOT sym IN_LIST expected AND NOT sym IN_LIST linker_symbols)
    list(APPEND extra "${sym}")
  endif()
endforeach()
if(missing OR extra)
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "dynamic symbols differ from the interface\nmissing:\n  ${missing}\n"
                      "defined besides it:\n  ${extra}")
endif()
list(LENGTH expected n)
message(STATUS "${n} symbols exported, exactly the interface")
