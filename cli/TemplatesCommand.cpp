// zorva templates: the disks new images are made from.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "cli/Json.h"
#include "templates/NewImage.h"
#include "templates/TemplateCatalog.h"

#include <algorithm>

namespace atr::cli {

namespace {

// Where a row's disk comes from, as the tool finds it now.
std::string availability(const TemplateInfo& row, const std::u16string& userDir) {
  if (row.resourceId == 0) {
    return "no disk";
  }
  const bool userFile = findUserTemplate(row.key, userDir).has_value();
  try {
    imageFromTemplate(row.key, userDir);
  } catch (const AtrError&) {
    return userFile ? "bad file" : "missing";
  }
  return userFile ? "your file" : "built in";
}

} // namespace

int templatesCommand(const ParsedLine& line) {
  std::u16string userDir = platform::userDataDirectory();
  bool json = line.has("--json");
  std::string out = json ? "[" : "key                 disk       description\n";
  bool first = true;
  for (const TemplateInfo& row : templateCatalog()) {
    std::string status = availability(row, userDir);
    if (json) {
      JsonObject o(2);
      o.text("key", row.key).text("disk", status).text("description", row.description);
      out += (first ? "\n  " : ",\n  ") + o.close();
    } else {
      std::string key = row.key;
      key.resize(std::max<std::size_t>(key.size() + 1, 20), ' ');
      status.resize(11, ' ');
      out += key + status + row.description + "\n";
    }
    first = false;
  }
  if (json) {
    out += "\n]\n";
  } else {
    out += "\nzorva new and zorva add take a key with --template. Your own disk for a key goes\n"
           "into " +
           shown(userTemplatePath("KEY", userDir)) + "; \"no disk\": use zorva nodos.\n";
  }
  printOut(out);
  return 0;
}

} // namespace atr::cli
