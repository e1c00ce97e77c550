# LumoDOS: every variant assembled from lumodos.s with its build options, and
# laid out on its empty template disk by make_lumodos_disk.py. Included from
# the resources folder, which embeds the disks (rcdata.list); the assembled
# programs and their labels stay in ZORVA_LUMODOS_DIR for the tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(lumo_source_dir ${CMAKE_CURRENT_LIST_DIR})
set(lumo_dir ${CMAKE_CURRENT_BINARY_DIR}/lumodos)
set(ZORVA_LUMODOS_DIR ${lumo_dir} CACHE INTERNAL "Assembled LumoDOS variants")
file(MAKE_DIRECTORY ${lumo_dir} ${CMAKE_CURRENT_BINARY_DIR}/templates)

# Disk geometries: layout, sectors, sector size, VTOC sectors, the DOS's name.
set(lumo_geometry_sd "dos2;720;128;1;LumoDOS")
set(lumo_geometry_ed "dos25;1040;128;1;LumoDOS")
set(lumo_geometry_180k "mydos;720;256;1;LumoDOS 2")
set(lumo_geometry_360k "mydos;1440;256;1;LumoDOS 2")
set(lumo_geometry_720k "mydos;2880;256;2;LumoDOS 2")

# Template key, geometry, variant name, writable, files open at once, high speed.
set(lumo_variants
    "lumodosr|sd|R|0|1|0"
    "lumodosrw|sd|RW|1|1|0"
    "lumodosr3|sd|R3|0|3|0"
    "lumodosrw3|sd|RW3|1|3|0"
    "lumodosr8|sd|R8|0|8|0"
    "lumodosrw8|sd|RW8|1|8|0"
    "lumodosrw8hs|sd|RW8 HS|1|8|1"
    "lumodosred|ed|R|0|1|0"
    "lumodosrwed|ed|RW|1|1|0"
    "lumodosr3ed|ed|R3|0|3|0"
    "lumodosrw3ed|ed|RW3|1|3|0"
    "lumodosr8ed|ed|R8|0|8|0"
    "lumodosrw8ed|ed|RW8|1|8|0"
    "lumodosrw8edhs|ed|RW8 HS|1|8|1")
foreach(size 180k 360k 720k)
  list(APPEND lumo_variants
       "lumodos2r_${size}|${size}|R|0|1|0"
       "lumodos2rw_${size}|${size}|RW|1|1|0"
       "lumodos2r3_${size}|${size}|R3|0|3|0"
       "lumodos2rw3_${size}|${size}|RW3|1|3|0"
       "lumodos2r8_${size}|${size}|R8|0|8|0"
       "lumodos2rw8_${size}|${size}|RW8|1|8|0"
       "lumodos2rw8_${size}hs|${size}|RW8 HS|1|8|1")
endforeach()

set(lumo_script ${lumo_source_dir}/make_lumodos_disk.py)
foreach(entry IN LISTS lumo_variants)
  string(REPLACE "|" ";" variant "${entry}")
  list(GET variant 0 key)
  list(GET variant 1 geometry)
  list(GET variant 2 name)
  list(GET variant 3 writable)
  list(GET variant 4 files)
  list(GET variant 5 hispeed)
  list(GET lumo_geometry_${geometry} 0 layout)
  list(GET lumo_geometry_${geometry} 1 sectors)
  list(GET lumo_geometry_${geometry} 2 size)
  list(GET lumo_geometry_${geometry} 3 vtoc_sectors)
  list(GET lumo_geometry_${geometry} 4 dos)
  # Burst I/O: GET CHARACTERS on every variant, PUT CHARACTERS too where it
  # writes; the high-speed variants have room for the GET part only.
  set(burst 1)
  if(writable AND NOT hispeed)
    set(burst 2)
  endif()
  set(fs25 0)
  set(mydos 0)
  if(layout STREQUAL "dos25")
    set(fs25 1)
  elseif(layout STREQUAL "mydos")
    set(mydos 1)
  endif()
  set(wrapper ${lumo_dir}/${key}.s)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT "\
; ${key}: the LumoDOS variant of this template disk.
SECLEN = ${size}
FS25 = ${fs25}
MYDOSFS = ${mydos}
LASTSEC = ${sectors}
VTOCSECS = ${vtoc_sectors}
WRITABLE = ${writable}
NFILES = ${files}
HISPEED = ${hispeed}
BURST = ${burst}
.define NAME \"${dos} ${name}\"
.include \"lumodos.s\"
")
  zorva_assemble_6502(lumodos_${key} SOURCE ${wrapper} ORIGIN 0x0700 OUTPUT_DIR ${lumo_dir}
                      INCLUDE_DIRS ${lumo_source_dir} DEPENDS ${lumo_source_dir}/lumodos.s)
  set(disk ${CMAKE_CURRENT_BINARY_DIR}/templates/${key}.atr)
  add_custom_command(
    OUTPUT ${disk}
    COMMAND Python3::Interpreter ${lumo_script} ${lumodos_${key}_BIN} ${layout} ${sectors} ${size}
            ${disk}
    DEPENDS ${lumo_script} ${lumo_source_dir}/../mydos_vtoc.py ${lumodos_${key}_BIN}
    COMMENT "Making the LumoDOS disk ${key}")
endforeach()
