# SPDX-License-Identifier: MIT
#
# Compresses one file as Debian wants it: gzip -9n, so that the result
# carries neither the file's name nor its time and is the same on every build.
#
#   cmake -DGZIP=/usr/bin/gzip -DINPUT=amxconvert.1 -DOUTPUT=amxconvert.1.gz -P gzip.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "gzip -9n ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
