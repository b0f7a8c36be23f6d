// What the two registry scripts of the module write, as (key, value name,
// text) rows under HKCR, for checking a registry store after registration.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace ComponentTest {

struct RegistryRow {
  std::u16string key;
  std::u16string name;  // empty: the key's default value
  std::u16string text;
};

inline std::vector<RegistryRow> ExpectedRegistration(const std::u16string& modulePath) {
  std::vector<RegistryRow> rows;
  struct Class {
    std::u16string progId;
    std::u16string clsid;
    std::u16string name;
  } classes[] = {
      {u"CubeServer.LYRCubeServer", u"{55D6940A-B359-4297-B982-6802F5766EBD}", u"LYRCubeServer Class"},
      {u"Test.LYRCubeNetServer", u"{4E61AC19-6461-458E-9598-AC5DAAC5F675}", u"LYRCubeNetServer Class"},
  };
  for (const Class& c : classes) {
    const std::u16string classKey = u"CLSID\\" + c.clsid;
    rows.push_back({c.progId + u".1", u"", c.name});
    rows.push_back({c.progId + u".1\\CLSID", u"", c.clsid});
    rows.push_back({c.progId, u"", c.name});
    rows.push_back({c.progId + u"\\CLSID", u"", c.clsid});
    rows.push_back({classKey, u"", c.name});
    rows.push_back({classKey + u"\\ProgID", u"", c.progId + u".1"});
    rows.push_back({classKey + u"\\VersionIndependentProgID", u"", c.progId});
    rows.push_back({classKey + u"\\InprocServer32", u"", modulePath});
    rows.push_back({classKey + u"\\InprocServer32", u"ThreadingModel", u"both"});
  }
  return rows;
}

// Each row present with its text (registered) or each row's key absent (unregistered).
inline void ExpectRegistration(ZrRegistry::Store& store, const std::u16string& modulePath, bool registered) {
  for (const RegistryRow& row : ExpectedRegistration(modulePath)) {
    auto key = store.OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, row.key, false);
    std::u16string text;
    if (registered) {
      ASSERT_TRUE(key && key->GetString(row.name, text)) << std::string(row.key.begin(), row.key.end());
      EXPECT_EQ(text, row.text);
    } else {
      EXPECT_FALSE(key) << std::string(row.key.begin(), row.key.end());
    }
  }
}

}  // namespace ComponentTest
