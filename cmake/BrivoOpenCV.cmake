# OpenCV core, imgproc and video for the library; imgcodecs only for the example.
#
# A native build and the Android NDK (OpenCV_DIR pointing at the SDK) use OpenCV's own
# package files. Debian's :armhf packages ship libraries and headers but no package
# files for the foreign architecture, so the cross build declares the targets itself.

find_package(OpenCV 4 QUIET COMPONENTS core imgproc video)

if(NOT OpenCV_FOUND)
  if(NOT BRIVO_MULTIARCH)
    message(FATAL_ERROR "OpenCV 4 (core, imgproc, video) not found; set OpenCV_DIR")
  endif()
  set(_lib /usr/lib/${BRIVO_MULTIARCH})
  set(_inc /usr/include/${BRIVO_MULTIARCH}/opencv4 /usr/include/opencv4)
  foreach(m core imgproc video imgcodecs)
    if(EXISTS ${_lib}/libopencv_${m}.so)
      add_library(opencv_${m} SHARED IMPORTED)
      set_target_properties(opencv_${m} PROPERTIES
        IMPORTED_LOCATION ${_lib}/libopencv_${m}.so
        INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
    endif()
  endforeach()
  if(NOT TARGET opencv_core OR NOT TARGET opencv_imgproc OR NOT TARGET opencv_video)
    message(FATAL_ERROR "OpenCV :${BRIVO_MULTIARCH} libraries not found in ${_lib}")
  endif()
endif()

# The example program reads and writes pictures; the library never does.
if(NOT TARGET opencv_imgcodecs)
  find_package(OpenCV 4 QUIET COMPONENTS imgcodecs)
endif()

# cv::FAST from features2d serves as the tests' and benchmarks' peer only. For
# armhf only its runtime is installed (video depends on it), without the
# development link.
if(NOT TARGET opencv_features2d)
  find_package(OpenCV 4 QUIET COMPONENTS features2d)
endif()
if(NOT TARGET opencv_features2d AND BRIVO_MULTIARCH)
  file(GLOB _features2d /usr/lib/${BRIVO_MULTIARCH}/libopencv_features2d.so
                        /usr/lib/${BRIVO_MULTIARCH}/libopencv_features2d.so.[0-9][0-9][0-9])
  if(_features2d)
    list(GET _features2d 0 _features2d)
    add_library(opencv_features2d SHARED IMPORTED)
    set_target_properties(opencv_features2d PROPERTIES
      IMPORTED_LOCATION ${_features2d}
      INTERFACE_INCLUDE_DIRECTORIES "/usr/include/${BRIVO_MULTIARCH}/opencv4;/usr/include/opencv4")
  endif()
endif()
