#include "host/cubehost_admin_requests.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "host/cubehost_print.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"

namespace CubeHost {

namespace {

using ZrCOM::Bstr;
using ZrCOM::ComPtr;

// The element as XML text, under a label.
void PrintElement(std::ostream& out, std::string_view label, IDispatch* answer) {
  if (answer == nullptr) return;
  ComPtr<IXMLDOMNode> node;
  Bstr xml;
  if (FAILED(ComPtr<IUnknown>(answer).As(&node)) || !node || FAILED(node->get_xml(xml.Receive()))) {
    out << label << ": (not readable as XML)\n";
    return;
  }
  out << label << ": " << Utf8Text(xml.View()) << "\n";
}

bool LoadRequest(const std::string& file, ComPtr<IXMLDOMDocument>& document, ComPtr<IXMLDOMElement>& root,
                 std::ostream& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out << "cannot read " << file << "\n";
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::u16string text;
  try {
    text = ZrBase::UTF8ToWideChar(bytes.str());
  } catch (const ZrBase::Message&) {
    out << file << " is not UTF-8 text\n";
    return false;
  }
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (CreateXMLDOMDocument(document.Receive()) != S_OK ||
      document->loadXML(Bstr(text).Get(), &loaded) != S_OK || loaded != VARIANT_TRUE ||
      document->get_documentElement(root.Receive()) != S_OK || !root) {
    out << file << " holds no XML document\n";
    return false;
  }
  return true;
}

}  // namespace

int RunAdminXmlRequest(ICLYRCubeAdmin* admin, AdminXmlRequest kind, const std::string& file, std::ostream& out) {
  ComPtr<IXMLDOMDocument> document;
  ComPtr<IXMLDOMElement> root;
  if (admin == nullptr || !LoadRequest(file, document, root, out)) return 2;
  HRESULT hr = S_OK;
  if (kind == AdminXmlRequest::kSearch) {
    ComPtr<IDispatch> list;
    ComPtr<IDispatch> tree;
    LONG count = 0;
    hr = admin->SearchCubeInfos(document.Get(), root.Get(), 0, list.Receive(), tree.Receive(), &count);
    out << "search: " << CodeText(hr) << ", " << count << " cubes in the page\n";
    PrintElement(out, "cubes", list.Get());
    PrintElement(out, "counts", tree.Get());
  } else {
    ComPtr<IDispatch> result;
    hr = admin->BulkCubeOp(document.Get(), root.Get(), 0, result.Receive());
    out << "bulk: " << CodeText(hr) << "\n";
    PrintElement(out, "result", result.Get());
  }
  return hr == S_OK ? 0 : 1;
}

namespace {

AdminResult RunFile(AdminSession& session, AdminXmlRequest kind, const std::string& file) {
  const int outcome = RunAdminXmlRequest(&session.admin, kind, file, std::cout);
  std::cout.flush();
  if (outcome == 0) return AdminResult::kDone;
  Say("refused: the request in " + file + (outcome == 2 ? " cannot be read" : " was not carried out"));
  return AdminResult::kRefused;
}

}  // namespace

AdminResult SearchFile(AdminSession& session, const std::string& file) {
  return RunFile(session, AdminXmlRequest::kSearch, file);
}

AdminResult BulkFile(AdminSession& session, const std::string& file) {
  if (!session.user.privileged) {
    Say("refused: a bulk request acts on every user's cubes; " + session.user.name + " is not privileged");
    return AdminResult::kRefused;
  }
  return RunFile(session, AdminXmlRequest::kBulk, file);
}

}  // namespace CubeHost
