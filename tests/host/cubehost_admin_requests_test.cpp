// cubehost's search and bulk subcommands: a request file goes to the admin
// interface and its answer is printed; a file that is missing or not XML is
// refused before the module is asked.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/cubehost_admin_requests.h"
#include "tests/support/cube_search_fixture.h"

namespace {

using namespace CubeSearchTest;
using CubeHost::AdminXmlRequest;
using CubeHost::RunAdminXmlRequest;

class CubehostAdminRequests : public SearchFixture {
 protected:
  // Binary mode keeps bytes such as 0xff unchanged. The temporary stream is closed at the end of
  // its statement, so the file is complete before its path is handed on.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = environment.Native(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ICLYRCubeAdmin* Admin() { return static_cast<ICLYRCubeAdmin*>(manager.Get()); }
};

TEST_F(CubehostAdminRequests, ARequestFileIsRunAndItsAnswerPrinted) {
  AddListed(1, 2);
  std::ostringstream out;
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kSearch, Write("s.xml", "<search bc=\"1\"/>"), out), 0);
  EXPECT_NE(out.str().find("1 cubes in the page"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("cname=\"cube 1\""), std::string::npos) << out.str();

  // Drops the previous answer, so the searches below can't match old output.
  out.str("");
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kBulk,
                               Write("b.xml", "<bulk><cbm ac=\"1\"><ffs><ff v=\"cube 2\"/></ffs></cbm></bulk>"), out),
            0);
  EXPECT_NE(out.str().find("<cuis"), std::string::npos) << out.str();
  // The filter named only cube 2, so cube 1 has to stay in the pool.
  EXPECT_EQ(Pooled(1, 2), std::vector<uint32_t>{1});

  out.str("");
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kBulk,
                               Write("r.xml", "<bulk><cbm ac=\"1\"><ffs><ff op=\"6\"/></ffs></cbm></bulk>"), out),
            1);
  // This is E_INVALIDARG. A request the module refuses is printed and returns 1, whereas a file
  // refused beforehand returns 2. The pool is unchanged.
  EXPECT_NE(out.str().find("0x80070057"), std::string::npos) << out.str();
  EXPECT_EQ(Pooled(1, 2), std::vector<uint32_t>{1});
}

TEST_F(CubehostAdminRequests, AMissingOrDamagedFileIsRefused) {
  AddListed(1, 1);
  std::ostringstream out;
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kBulk, environment.Native("none.xml"), out), 2);
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kBulk, Write("d.xml", "<bulk><cbm ac=\"1\"/>"), out), 2);
  // The byte 0xff never occurs in valid UTF-8, so this file is refused although its tags match.
  EXPECT_EQ(RunAdminXmlRequest(Admin(), AdminXmlRequest::kBulk, Write("u.xml", "<bulk>\xff</bulk>"), out), 2);
  // Shows that none of the three bulk requests had an effect on the pool.
  EXPECT_EQ(Pooled(1, 1), std::vector<uint32_t>{1});
}

}  // namespace
