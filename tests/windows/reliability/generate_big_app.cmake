# Writes the data files of the reliability tests' large application folder: 8 folders of 20
# files, 40 to 90 KB each, about 10 MB in all, of random letters and digits from a fixed seed
# (the same bytes at every build; they compress to about three quarters).
#   cmake -DOUT=<folder> -P generate_big_app.cmake
string(RANDOM LENGTH 1 RANDOM_SEED 20240611 _ignored)
foreach(_set RANGE 7)
  foreach(_file RANGE 19)
    math(EXPR _index "${_set} * 20 + ${_file}")
    math(EXPR _size "40000 + (${_index} * 7919) % 50000")
    string(RANDOM LENGTH ${_size} _text)
    set(_name "0${_set}")
    if(_file LESS 10)
      set(_leaf "file00${_file}.bin")
    else()
      set(_leaf "file0${_file}.bin")
    endif()
    file(WRITE "${OUT}/set${_name}/${_leaf}" "${_text}")
  endforeach()
endforeach()
