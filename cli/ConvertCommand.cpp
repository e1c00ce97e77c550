// zorva convert: any disk image the tool reads, written as ATR or XFD.
#include "cli/Commands.h"
#include "cli/ImageAccess.h"
#include "image/ImageLock.h"

namespace atr::cli {

int convertCommand(const ParsedLine& line) {
  const std::u16string& in = line.operands[0];
  const std::u16string& out = line.operands[1];
  auto form = imageFormForName(out);
  if (!form) {
    throw UsageError("OUT must end in .atr or .xfd (or .atz, .xfz, .atr.gz, .xfd.gz for a "
                     "compressed image): " +
                     shown(out));
  }
  // OUT is held from before IN is read (they may be one file) until the
  // new image is in place.
  platform::ChangeLock lock = aboutImage(out, [&] { return lockImageForChange(out, true); });
  DiskImage image;
  aboutImage(in, [&] { image.open(in); });
  aboutImage(out, [&] {
    image.convertTo(form->container);
    image.gzipped = form->gzipped;
    image.save(out);
  });
  return 0;
}

} // namespace atr::cli
