#include "settings/SetupDialog.h"

#include "platform/Version.h"
#include "templates/TemplateCatalog.h"

namespace atr {

namespace {

constexpr int kSetupDialog = 100;
constexpr int kTemplateList = 1003;
constexpr int kVersionLabel = 1004;

struct CheckBox {
  int id;
  bool Settings::*field;
};
constexpr CheckBox kCheckBoxes[] = {
    {1001, &Settings::ShowDeleted}, {1002, &Settings::KeepCase},  {1005, &Settings::NoDosLoading},
    {1006, &Settings::NoDosFlash},  {1007, &Settings::NoDosPack}, {1008, &Settings::NoDosHs},
};

// The dialog's controls as the settings show them: one list line per catalog
// row, the row whose key equals NewTemplate exactly (case included) selected.
platform::DialogFields dialogFields(const Settings& settings) {
  platform::DialogFields fields;
  for (const CheckBox& box : kCheckBoxes) {
    fields.checkBoxes.emplace_back(box.id, settings.*box.field);
  }
  fields.listId = kTemplateList;
  for (const TemplateInfo& row : templateCatalog()) {
    if (row.key == settings.NewTemplate) {
      fields.listSelection = static_cast<int>(fields.listLines.size());
    }
    fields.listLines.push_back(row.key + "  -  " + row.description);
  }
  fields.labelId = kVersionLabel;
  fields.labelText = versionLine();
  return fields;
}

// What the user chose; without a selection NewTemplate stays as it was.
void takeChoices(const platform::DialogFields& fields, Settings& settings) {
  for (std::size_t i = 0; i < std::size(kCheckBoxes); ++i) {
    settings.*kCheckBoxes[i].field = fields.checkBoxes[i].second;
  }
  auto catalog = templateCatalog();
  if (fields.listSelection >= 0 &&
      static_cast<std::size_t>(fields.listSelection) < catalog.size()) {
    settings.NewTemplate = catalog[static_cast<std::size_t>(fields.listSelection)].key;
  }
}

} // namespace

std::string versionLine() { return "ZORVA version " + std::string(versionNumber()); }

bool showSetupDialog(void* parent, Settings& settings) {
  platform::DialogFields fields = dialogFields(settings);
  if (!platform::runModalDialog(parent, kSetupDialog, fields)) {
    return false;
  }
  takeChoices(fields, settings);
  saveSettings(settings);
  return true;
}

} // namespace atr
