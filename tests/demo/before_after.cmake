# Run by ctest (see CMakeLists.txt).
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
endfunction()

set(scan ${WORK_DIR}/scan.tif)
set(result ${WORK_DIR}/result.tif)
set(picture ${WORK_DIR}/before-after.png)
# 0.5 inch at 600 dpi: 300 x 200 scan pixels, 150 x 100 at 300 dpi.
run("the sample maker" ${SAMPLE} ${PHOTO} ${scan} --width-in 0.5 --gray)
run("descreen" ${DESCREEN} ${scan} ${result} --screen 150 --dpi 300 --quiet)
run("the picture maker" ${PICTURE} ${scan} ${result} ${picture})

# The PNG signature, then the IHDR chunk: width, height, bit depth 8, colour
# type 2 (RGB).
file(READ ${picture} head LIMIT 26 HEX)
set(expected "89504e470d0a1a0a0000000d49484452"  # signature, IHDR length and type
             "00000268" "000000c8" "0802")        # 2 x 300 + 16 wide, 200 high, 8-bit RGB
string(JOIN "" expected ${expected})
if(NOT head STREQUAL expected)
  message(FATAL_ERROR "the picture is not a 616 x 200 8-bit RGB PNG: ${head}")
endif()

# A file that is not an image is refused with one line and exit 1, leaving no picture.
file(WRITE ${WORK_DIR}/not-an-image.tif "text")
execute_process(COMMAND ${PICTURE} ${WORK_DIR}/not-an-image.tif ${result} ${WORK_DIR}/none.png
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR EXISTS ${WORK_DIR}/none.png)
  message(FATAL_ERROR "a bad scan gave exit ${status}:\n${err}")
endif()
