# Dependencies of the Windows build. Debian ships no mingw-w64 builds of GTK, WebKit, PCRE2,
# Brotli or ICU, so the code that needs them has a Windows form behind the same functions.
# The header-only libraries come from the system's include folder through a folder of their
# own: adding the host's /usr/include would mix Linux headers into the Windows build.
set(TAVRIN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${TAVRIN_THIRD_PARTY_INCLUDE})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: install libasio-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${TAVRIN_THIRD_PARTY_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(tavrin_nlohmann_json INTERFACE)
target_include_directories(tavrin_nlohmann_json SYSTEM INTERFACE ${TAVRIN_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS tavrin_nlohmann_json)

add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${TAVRIN_THIRD_PARTY_INCLUDE})
# Windows 10 and later.
target_compile_definitions(asio_standalone INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00)
target_link_libraries(asio_standalone INTERFACE Threads::Threads ws2_32 mswsock)

# Every Windows target is built for Windows 10 with the UTF-16 API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)
