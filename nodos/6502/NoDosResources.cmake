# The NoDOS 6502 programs, assembled at build time and turned into resources
# by make_resource.py. Included by resources/CMakeLists.txt, so that the files
# named "build:nodos/..." in rcdata.list are made in the resources folder.
#   nodos/loader<id>.res    the six loaders (boot sectors and trailer)
#   nodos/menu.res          the menu program (RCDATA 247)
#   nodos/basicoff.res      the BASIC-off INIT routine
#   nodos/textinit.res      the "Loading /" INIT template
#   nodos/pictureinit.res   the loading picture INIT template
set(nodos_asm ${PROJECT_SOURCE_DIR}/nodos/6502)
set(nodos_out ${CMAKE_CURRENT_BINARY_DIR}/nodos)
set(nodos_tool ${nodos_asm}/make_resource.py)

foreach(loader "274;2" "275;4" "245;3" "246;5" "248;6" "249;7")
  list(GET loader 0 id)
  list(GET loader 1 sectors)
  # Assembled at $0400 and at $0500: the bytes that differ by one are the
  # high bytes the builder relocates.
  foreach(origin 0400 0500)
    zorva_assemble_6502(nodos_loader${id}_${origin} SOURCE ${nodos_asm}/loader${id}.s
                        ORIGIN 0x${origin} OUTPUT_DIR ${nodos_out}/work)
  endforeach()
  set(work ${nodos_out}/work/nodos_loader${id})
  add_custom_command(
    OUTPUT ${nodos_out}/loader${id}.res
    COMMAND Python3::Interpreter ${nodos_tool} loader ${sectors} ${work}_0400.bin
            ${work}_0500.bin ${work}_0400.lbl ${nodos_out}/loader${id}.res
    DEPENDS ${nodos_tool} ${work}_0400.bin ${work}_0500.bin ${work}_0400.lbl
    COMMENT "Making NoDOS loader ${id}")
endforeach()

zorva_assemble_6502(nodos_menu SOURCE ${nodos_asm}/menu.s ORIGIN 0x0700
                    OUTPUT_DIR ${nodos_out}/work)
zorva_assemble_6502(nodos_basicoff SOURCE ${nodos_asm}/basicoff.s ORIGIN 0x0600
                    OUTPUT_DIR ${nodos_out}/work)
zorva_assemble_6502(nodos_textinit SOURCE ${nodos_asm}/textinit.s ORIGIN 0x0640
                    OUTPUT_DIR ${nodos_out}/work)
zorva_assemble_6502(nodos_pictureinit SOURCE ${nodos_asm}/pictureinit.s ORIGIN 0x0640
                    OUTPUT_DIR ${nodos_out}/work)
add_custom_command(
  OUTPUT ${nodos_out}/menu.res
  COMMAND Python3::Interpreter ${nodos_tool} plain ${nodos_out}/work/nodos_menu.bin
          ${nodos_out}/menu.res
  DEPENDS ${nodos_tool} ${nodos_out}/work/nodos_menu.bin
  COMMENT "Making the NoDOS menu program")
add_custom_command(
  OUTPUT ${nodos_out}/basicoff.res
  COMMAND Python3::Interpreter ${nodos_tool} plain ${nodos_out}/work/nodos_basicoff.bin
          ${nodos_out}/basicoff.res 63
  DEPENDS ${nodos_tool} ${nodos_out}/work/nodos_basicoff.bin
  COMMENT "Making the NoDOS BASIC-off routine")
# The patch points, in the order the plugin reads them.
foreach(init "textinit;textlen" "pictureinit;block")
  list(GET init 0 name)
  list(GET init 1 data)
  add_custom_command(
    OUTPUT ${nodos_out}/${name}.res
    COMMAND Python3::Interpreter ${nodos_tool} template ${nodos_out}/work/nodos_${name}.bin
            ${nodos_out}/work/nodos_${name}.lbl ${nodos_out}/${name}.res ${data} spinner barptr
            barpar tail
    DEPENDS ${nodos_tool} ${nodos_out}/work/nodos_${name}.bin
            ${nodos_out}/work/nodos_${name}.lbl
    COMMENT "Making the NoDOS INIT template ${name}")
endforeach()
