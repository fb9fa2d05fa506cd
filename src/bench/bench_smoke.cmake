# Runs one share of the benchmark families once each, as a smoke test.
#   cmake -DBENCH=<bench binary> -DINDEX=<i> -DCOUNT=<n> -P bench_smoke.cmake
# Families (the names before the first "/") are dealt out in listing order,
# family i to share i mod n, so neighbouring heavy families land apart.
execute_process(COMMAND ${BENCH} --benchmark_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the benchmarks failed: ${status}")
endif()

string(REPLACE "\n" ";" names "${listing}")
set(families)
foreach(name IN LISTS names)
  if(name)
    string(REGEX REPLACE "/.*" "" family "${name}")
    list(APPEND families ${family})
  endif()
endforeach()
list(REMOVE_DUPLICATES families)

set(position 0)
set(mine)
foreach(family IN LISTS families)
  math(EXPR share "${position} % ${COUNT}")
  if(share EQUAL INDEX)
    list(APPEND mine ${family})
  endif()
  math(EXPR position "${position} + 1")
endforeach()
if(NOT mine)
  return()
endif()

# Family names are identifiers, so they need no escaping in the filter.
list(JOIN mine "|" alternatives)
execute_process(COMMAND ${BENCH} --benchmark_min_time=0 --benchmark_repetitions=1
                        "--benchmark_filter=^(${alternatives})(/|$)"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "benchmarks failed: ${status}")
endif()
