#include "templates/TemplateCatalog.h"

#include "names/AtariNames.h"

#include <vector>

namespace atr {

std::span<const TemplateInfo> templateCatalog() {
  // A function-local static is built once, also when first calls race.
  static const std::vector<TemplateInfo> catalog = {
      {"nodos",
       "NoDOS: no DOS, one XEX program boots directly, more make a menu (plugin: pack XEX files; "
       "command line: -x)",
       0, ""},
      {"dos25", "Atari DOS 2.5, SD 720 sectors", 201, "DOS.SYS;DUP.SYS"},
      {"dos275", "Atari DOS 2.75, SD 720 sectors", 202, "DOS.SYS;DUP.SYS"},
      {"dos275ed", "Atari DOS 2.75, ED 1040 sectors", 203, "DOS.SYS;DUP.SYS"},
      {"mydos455", "MyDOS 4.55, SD 720 sectors", 204, "DOS.SYS;DUP.SYS"},
      {"mydos455ed", "MyDOS 4.55, ED 1040 sectors", 205, "DOS.SYS;DUP.SYS"},
      {"mydos180k", "MyDOS blank (no DOS), 1440 x 128 (180K)", 206, ""},
      {"mydos360k", "MyDOS blank (no DOS), 1440 x 256 (360K)", 207, ""},
      {"mydos720k", "MyDOS blank (no DOS), 2880 x 256 (720K)", 208, ""},
      {"wolfdos", "WolfDOS, 1440 x 128 (180K)", 209, "DOS.SYS;DUP.SYS;BASOFF.WR0"},
      {"litedos", "LiteDOS-SE, SD 720 sectors", 210, "LITEDOS.DUP"},
      {"sparta32g", "SpartaDOS 3.2g, SD 720 sectors", 211, "X32G.DOS"},
      {"sparta720k", "SpartaDOS 3.2g, 2880 x 256 (720K)", 212, "X32G.DOS"},
      {"bwdos130", "BW-DOS 1.30, ED 1040 sectors", 213, "DOS;DOS\\XBW130.DOS"},
      {"dos1", "Atari DOS 1.0, SD 720 sectors", 214, "DOS.SYS"},
      {"dos2d64", "DOS II/D 6.4 plus, SD 720 sectors", 215, "DOS.SYS"},
      {"dosxl230", "OSS DOS XL 2.30p, SD 720 sectors", 216, "DOS.SYS"},
      {"dosxl230dd", "OSS DOS XL 2.30p, DD 720 x 256", 217, "DOS.SYS"},
      {"osa12", "OSS OS/A+ 1.2e, SD 720 sectors", 218, "DOS.SYS"},
      {"osa2", "OSS OS/A+ 2, SD 720 sectors", 219, "DOS.SYS"},
      {"osapro212", "OSS OS/A+ Professional 2.12, SD 720 sectors", 220, "DOS.SYS"},
      {"smartdos61", "SmartDOS 6.1d, SD 720 sectors", 221, "DOS.SYS;DUP.SYS"},
      {"superdos29", "SuperDOS 2.9, DD 720 x 256", 222, "DOS.SYS;SDUP.SYS"},
      {"superdos43t", "SuperDOS 4.3T, ED 1040 sectors", 223, "DOS.SYS;TDUP.SYS"},
      {"superdos51", "SuperDOS 5.1, SD 720 sectors", 224, "DOS.SYS;SDUP.SYS;AUX.SYS"},
      {"topdos11", "TOP-DOS 1.1, SD 720 sectors", 225, "DOS.SYS;DUP.SYS"},
      {"topdos15", "TOP-DOS 1.5, SD 720 sectors", 226, "DOS.SYS;DUP.SYS"},
      {"ttdos15", "TT-DOS 1.5, SD 720 sectors", 227, "TTDOS.SYS"},
      {"turbodos25", "Turbo DOS 2.5, DD 720 x 256", 228, "DOS.SYS"},
      {"turbodosxe", "Turbo DOS XE, ED 1040 sectors", 229, "DOS.SYS;DUP.SYS"},
      {"xdos24", "XDOS 2.43N, SD 720 sectors", 230, "DOS.SYS"},
      {"xdos24f", "XDOS 2.43F (high-speed SIO), SD 720 sectors", 268, "DOS.SYS"},
      {"dosxe", "Atari DOS XE 1.00 master disk, SD 720 sectors (read-only)", 231, "*"},
      {"dosxe360k", "Atari DOS XE 1.00 master disk, 1440 x 256 (read-only)", 232, "*"},
      {"lumodosr", "Lumo DOS R (minimal, read only), SD 720 sectors", 233, ""},
      {"lumodosrw", "Lumo DOS RW (minimal, read/write), SD 720 sectors", 234, ""},
      {"lumodosr8", "Lumo DOS R8 (minimal, read only, 8 open files), SD 720 sectors", 235, ""},
      {"lumodosrw8", "Lumo DOS RW8 (minimal, read/write, 8 open files), SD 720 sectors", 236, ""},
      {"lumodosred", "Lumo DOS R (minimal, read only), ED 1040 sectors", 237, ""},
      {"lumodosrwed", "Lumo DOS RW (minimal, read/write), ED 1040 sectors", 238, ""},
      {"lumodosr8ed", "Lumo DOS R8 (minimal, read only, 8 open files), ED 1040 sectors", 239, ""},
      {"lumodosrw8ed", "Lumo DOS RW8 (minimal, read/write, 8 open files), ED 1040 sectors", 240,
       ""},
      {"lumodosr3", "Lumo DOS R3 (minimal, read only, 3 open files), SD 720 sectors", 241, ""},
      {"lumodosrw3", "Lumo DOS RW3 (minimal, read/write, 3 open files), SD 720 sectors", 242, ""},
      {"lumodosr3ed", "Lumo DOS R3 (minimal, read only, 3 open files), ED 1040 sectors", 243, ""},
      {"lumodosrw3ed", "Lumo DOS RW3 (minimal, read/write, 3 open files), ED 1040 sectors", 244,
       ""},
      {"lumodos2r_180k", "LumoDOS 2 R (minimal, read only), DD 720 x 256 (180K)", 250, ""},
      {"lumodos2r_360k", "LumoDOS 2 R (minimal, read only), DD 1440 x 256 (360K)", 251, ""},
      {"lumodos2r_720k", "LumoDOS 2 R (minimal, read only), DD 2880 x 256 (720K)", 252, ""},
      {"lumodos2rw_180k", "LumoDOS 2 RW (minimal, read/write), DD 720 x 256 (180K)", 253, ""},
      {"lumodos2rw_360k", "LumoDOS 2 RW (minimal, read/write), DD 1440 x 256 (360K)", 254, ""},
      {"lumodos2rw_720k", "LumoDOS 2 RW (minimal, read/write), DD 2880 x 256 (720K)", 255, ""},
      {"lumodos2r3_180k", "LumoDOS 2 R3 (minimal, read only, 3 open files), DD 720 x 256 (180K)",
       256, ""},
      {"lumodos2r3_360k", "LumoDOS 2 R3 (minimal, read only, 3 open files), DD 1440 x 256 (360K)",
       257, ""},
      {"lumodos2r3_720k", "LumoDOS 2 R3 (minimal, read only, 3 open files), DD 2880 x 256 (720K)",
       258, ""},
      {"lumodos2rw3_180k", "LumoDOS 2 RW3 (minimal, read/write, 3 open files), DD 720 x 256 (180K)",
       259, ""},
      {"lumodos2rw3_360k",
       "LumoDOS 2 RW3 (minimal, read/write, 3 open files), DD 1440 x 256 (360K)", 260, ""},
      {"lumodos2rw3_720k",
       "LumoDOS 2 RW3 (minimal, read/write, 3 open files), DD 2880 x 256 (720K)", 261, ""},
      {"lumodos2r8_180k", "LumoDOS 2 R8 (minimal, read only, 8 open files), DD 720 x 256 (180K)",
       262, ""},
      {"lumodos2r8_360k", "LumoDOS 2 R8 (minimal, read only, 8 open files), DD 1440 x 256 (360K)",
       263, ""},
      {"lumodos2r8_720k", "LumoDOS 2 R8 (minimal, read only, 8 open files), DD 2880 x 256 (720K)",
       264, ""},
      {"lumodos2rw8_180k", "LumoDOS 2 RW8 (minimal, read/write, 8 open files), DD 720 x 256 (180K)",
       265, ""},
      {"lumodos2rw8_360k",
       "LumoDOS 2 RW8 (minimal, read/write, 8 open files), DD 1440 x 256 (360K)", 266, ""},
      {"lumodos2rw8_720k",
       "LumoDOS 2 RW8 (minimal, read/write, 8 open files), DD 2880 x 256 (720K)", 267, ""},
      {"lumodosrw8hs", "Lumo DOS RW8 HS (RW8 with high-speed SIO), SD 720 sectors", 269, ""},
      {"lumodosrw8edhs", "Lumo DOS RW8 HS (RW8 with high-speed SIO), ED 1040 sectors", 270, ""},
      {"lumodos2rw8_180khs", "LumoDOS 2 RW8 HS (RW8 with high-speed SIO), DD 720 x 256 (180K)", 271,
       ""},
      {"lumodos2rw8_360khs", "LumoDOS 2 RW8 HS (RW8 with high-speed SIO), DD 1440 x 256 (360K)",
       272, ""},
      {"lumodos2rw8_720khs", "LumoDOS 2 RW8 HS (RW8 with high-speed SIO), DD 2880 x 256 (720K)",
       273, ""},
  };
  return catalog;
}

std::optional<TemplateInfo> findTemplate(std::string_view key) {
  std::string wanted = toUpperAscii(key);
  for (const TemplateInfo& row : templateCatalog()) {
    if (toUpperAscii(row.key) == wanted) {
      return row;
    }
  }
  return std::nullopt;
}

} // namespace atr
