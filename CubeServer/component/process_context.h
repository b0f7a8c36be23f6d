// CLYRProcessContext: the module's request context (the host's
// ICLYRProcessContext). One context travels with one request; the request's
// threads share it, so every held object, text, map and list is read and
// written under the object lock (category 300, which may be taken under any
// other lock of the module and under which no other is taken), and the plain
// integers are atomic.
//
// Files: process_context.cpp (construction, messages, session, the maps and
// lists, the own operations), process_context_slots.cpp (the plain value
// slots), process_context_pack.cpp (packing an error into the reply).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/include/host/process_context.h"
#include "CubeServer/include/reference_counted.h"
#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/datatype/date_time.h"
#include "platform/messages/messages.h"

// The initial values a new context holds besides empty, null and 0.
namespace ProcessContextDefault {
inline constexpr LONG kLocale = 127;
inline constexpr LONG kLong63 = 999;
inline constexpr LONG kLong65 = 999;
inline constexpr LONG kLong69 = -1;
// GetId100: every bit set.
inline constexpr GUID kId100{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
}  // namespace ProcessContextDefault

// The identity only this module's contexts answer: an id no host object
// knows, under which the context hands out its own interface, so that code
// of the module may call the class's own operations on a context it is given.
struct CLYRProcessContextIdentity {
  COM_INTERFACE_IID(CLYRProcessContextIdentity, "6B0E3F2A-81C4-4D97-B3A5-E2F1907C4D38");
};

class CLYRProcessContext : public ICLYRProcessContext, public CComObjectRootEx {
 public:
  using InterfaceMap =
      ZrCOM::InterfaceMap<ICLYRProcessContext, ZrCOM::As<CLYRProcessContextIdentity, ICLYRProcessContext>>;

  // A new empty context with one reference.
  static HRESULT Create(CComObject<CLYRProcessContext>** created);
  // The module's own context behind `object`, with a reference in `held`;
  // null when `object` is null or any other object.
  static CLYRProcessContext* OwnContextOf(IUnknown* object, ZrCOM::ComPtr<ICLYRProcessContext>& held);

  // ---- own operations, in their slot order ----
  virtual ~CLYRProcessContext();                                       // 0
  virtual ICLYRProcessContext* GetContextInterface() { return this; }  // 1: no reference added
  virtual HRESULT PutOwnLong2(LONG value);                             // 2
  virtual HRESULT GetOwnObject3(IUnknown** object);                    // 3
  virtual HRESULT PutOwnObject4(IUnknown* object);                     // 4
  // Stores the integer and the id, and holds the three messages in place
  // of the ones held before.
  virtual HRESULT InitWithReadMessage(LONG value, ZrMessage::ICLYRReadMessage* request,
                                      ZrMessage::ICLYRWriteMessage* reply, ZrMessage::ICLYRWriteMessage* output,
                                      REFGUID id);                     // 5
  // The same with a request still being written (turned into the read
  // message by RequestToReadMessage).
  virtual HRESULT InitWithRequestMessage(LONG value, ZrMessage::ICLYRWriteMessage* request,
                                         ZrMessage::ICLYRWriteMessage* reply, ZrMessage::ICLYRWriteMessage* output,
                                         REFGUID id);                  // 6
  virtual HRESULT RequestToReadMessage();                              // 7
  virtual HRESULT GetOwnLong8(LONG* value);                            // 8
  virtual HRESULT PutOwnLong9(LONG value);                             // 9
  virtual HRESULT GetOwnLong10(LONG* value);                           // 10
  virtual HRESULT PutOwnLong11(LONG value);                            // 11
  virtual HRESULT GetOwnId12(GUID* id);                                // 12
  virtual HRESULT PutOwnId13(REFGUID id);                              // 13
  virtual HRESULT GetOwnId14(GUID* id);                                // 14
  virtual HRESULT PutOwnId15(REFGUID id);                              // 15
  // An empty or null name gives E_INVALIDARG.
  virtual HRESULT AddIdName(REFGUID id, BSTR name);                    // 16
  virtual HRESULT AddIdNameText(REFGUID id, const std::u16string& name);  // 17
  // S_FALSE, `name` untouched, when the id has no name.
  virtual HRESULT LookUpIdName(REFGUID id, std::u16string& name);      // 18
  virtual HRESULT CopyIdNames(CLYRProcessContext* other);              // 19
  virtual HRESULT PutOwnObject20(IUnknown* object);                    // 20
  virtual HRESULT GetOwnObject21(IUnknown** object);                   // 21
  virtual HRESULT PutOwnObject22(IUnknown* object);                    // 22
  virtual HRESULT GetOwnObject23(IUnknown** object);                   // 23
  virtual HRESULT GetOwnId24(GUID* id);                                // 24

  ZrDataType::DateTime GetCreationTime() const { return creationTime_; }

  // ---- ICLYRProcessContext ----
  HRESULT GetLong3(LONG* value) override;  // 3
  HRESULT PutLong4(LONG value) override;  // 4
  HRESULT GetId5(GUID* id) override;  // 5
  HRESULT GetReplyValue(LONG code, IUnknown** value) override;  // 6
  HRESULT GetLong7(LONG* value) override;  // 7
  HRESULT PutLong8(LONG value) override;  // 8
  HRESULT GetReadValue(LONG* value) override;  // 9
  HRESULT GetOutputValue(LONG code, IUnknown** value) override;  // 10
  HRESULT GetReportInstance(IUnknown** reportInstance) override;  // 11
  HRESULT PutReportInstance(IUnknown* reportInstance) override;  // 12
  HRESULT GetObject13(IUnknown** object) override;  // 13
  HRESULT PutObject14(IUnknown* object) override;  // 14
  HRESULT GetSession(IUnknown** session) override;  // 15
  HRESULT PutSession(IUnknown* session) override;  // 16
  HRESULT GetUserDisplayName(BSTR* name) override;  // 17
  HRESULT GetLong18(LONG* value) override;  // 18
  HRESULT PutLong19(LONG value) override;  // 19
  HRESULT GetObject20(IUnknown** object) override;  // 20
  HRESULT PutObject21(IUnknown* object) override;  // 21
  HRESULT GetShort22(SHORT* value) override;  // 22
  HRESULT PutShort23(SHORT value) override;  // 23
  HRESULT GetObject24(IUnknown** object) override;  // 24
  HRESULT PutObject25(IUnknown* object) override;  // 25
  HRESULT GetObject26(IUnknown** object) override;  // 26
  HRESULT PutObject27(IUnknown* object) override;  // 27
  HRESULT GetObject28(IUnknown** object) override;  // 28
  HRESULT PutObject29(IUnknown* object) override;  // 29
  HRESULT GetObject30(IUnknown** object) override;  // 30
  HRESULT PutObject31(IUnknown* object) override;  // 31
  HRESULT GetLong32(LONG* value) override;  // 32
  HRESULT PutLong33(LONG value) override;  // 33
  HRESULT GetObject34(IUnknown** object) override;  // 34
  HRESULT PutObject35(IUnknown* object) override;  // 35
  HRESULT GetWideText36(BSTR* text) override;  // 36
  HRESULT PutWideText37(const char16_t* text) override;  // 37
  HRESULT GetId38(GUID* id) override;  // 38
  HRESULT PutId39(REFGUID id) override;  // 39
  HRESULT GetObject40(IUnknown** object) override;  // 40
  HRESULT PutObject41(IUnknown* object) override;  // 41
  HRESULT GetObject42(IUnknown** object) override;  // 42
  HRESULT PutObject43(IUnknown* object) override;  // 43
  HRESULT GetObject44(IUnknown** object) override;  // 44
  HRESULT PutObject45(IUnknown* object) override;  // 45
  HRESULT GetLong46(LONG* value) override;  // 46
  HRESULT PutLong47(LONG value) override;  // 47
  HRESULT GetReadMessage(ZrMessage::ICLYRReadMessage** message) override;  // 48
  HRESULT GetOutputMessage(ZrMessage::ICLYRWriteMessage** message) override;  // 49
  HRESULT GetReplyMessage(ZrMessage::ICLYRWriteMessage** message) override;  // 50
  HRESULT GetLong51(LONG* value) override;  // 51
  HRESULT PassReadValue52(LONG value) override;  // 52
  HRESULT PassReadValue53(LONG value) override;  // 53
  HRESULT GetLong54(LONG* value) override;  // 54
  HRESULT GetObject55(IUnknown** object) override;  // 55
  HRESULT PutObject56(IUnknown* object) override;  // 56
  HRESULT GetObject57(IUnknown** object) override;  // 57
  HRESULT PutObject58(IUnknown* object) override;  // 58
  HRESULT GetObject59(IUnknown** object) override;  // 59
  HRESULT PutObject60(IUnknown* object) override;  // 60
  HRESULT GetObject61(IUnknown** object) override;  // 61
  HRESULT PutObject62(IUnknown* object) override;  // 62
  HRESULT GetLong63(LONG* value) override;  // 63
  HRESULT PutLong64(LONG value) override;  // 64
  HRESULT GetLong65(LONG* value) override;  // 65
  HRESULT PutLong66(LONG value) override;  // 66
  HRESULT GetLong67(LONG* value) override;  // 67
  HRESULT PutLong68(LONG value) override;  // 68
  HRESULT GetLong69(LONG* value) override;  // 69
  HRESULT PutLong70(LONG value) override;  // 70
  HRESULT GetLong71(LONG* value) override;  // 71
  HRESULT PutLong72(LONG value) override;  // 72
  HRESULT GetObject73(IUnknown** object) override;  // 73
  HRESULT PutObject74(IUnknown* object) override;  // 74
  HRESULT PutObject75(IUnknown* object) override;  // 75
  HRESULT GetObject76(IUnknown** object) override;  // 76
  HRESULT PutId77(REFGUID id) override;  // 77
  HRESULT GetId78(GUID* id) override;  // 78
  LONG GetLong79() override;  // 79
  HRESULT PutLong80(LONG value) override;  // 80
  HRESULT PutNameIntegers(const char16_t* name, LONG first, LONG second) override;  // 81
  HRESULT GetNameIntegers(const char16_t* name, LONG* first, LONG* second) override;  // 82
  HRESULT DepositHandOver(void* first, IUnknown* second) override;  // 83
  HRESULT TakeHandOver(LONG flag, void** first, IUnknown** second) override;  // 84
  HRESULT GetIdName(REFGUID id, BSTR* name) override;  // 85
  HRESULT Unimplemented86() override;  // 86
  HRESULT Unimplemented87() override;  // 87
  HRESULT GetLong88(LONG* value) override;  // 88
  HRESULT PutLong89(LONG value) override;  // 89
  HRESULT GetObject90(IUnknown** object) override;  // 90
  HRESULT PutObject91(IUnknown* object) override;  // 91
  HRESULT PutShort92(SHORT value) override;  // 92
  HRESULT GetShort93(SHORT* value) override;  // 93
  HRESULT PutGuidList(LONG count, const GUID* ids) override;  // 94
  HRESULT GetGuidCount(LONG* count) override;  // 95
  HRESULT GetGuidList(LONG count, GUID* ids) override;  // 96
  HRESULT PutLong97(LONG value) override;  // 97
  HRESULT PutText98(BSTR text) override;  // 98
  HRESULT GetText99(BSTR* text) override;  // 99
  HRESULT GetId100(GUID* id) override;  // 100
  HRESULT PutId101(REFGUID id) override;  // 101
  HRESULT PutFlag(SHORT flag) override;  // 102
  HRESULT GetFlag(SHORT* flag) override;  // 103
  HRESULT PutText104(BSTR text) override;  // 104
  HRESULT GetText105(BSTR* text) override;  // 105
  HRESULT PackError(HRESULT code, const char16_t* moduleName, LONG argument) override;  // 106
  HRESULT PutLocale(LONG value) override;  // 107
  HRESULT GetLocale(LONG* value) override;  // 108
  HRESULT GetObject109(IUnknown** object) override;  // 109
  HRESULT PutObject110(IUnknown* object) override;  // 110
  HRESULT PutText111(BSTR text) override;  // 111
  HRESULT GetText112(BSTR* text) override;  // 112
  HRESULT PutBaseObject(ZrBase::ReferenceCounted* object) override;  // 113
  HRESULT GetBaseObject(ZrBase::ReferenceCounted** object) override;  // 114
  HRESULT PutText115(BSTR text) override;  // 115
  HRESULT GetText116(BSTR* text) override;  // 116
  HRESULT PutId117(REFGUID id) override;  // 117
  HRESULT GetId118(GUID* id) override;  // 118
  HRESULT PutWideText119(const char16_t* text) override;  // 119
  HRESULT GetWideTextPointer(const char16_t** text) override;  // 120

 protected:
  CLYRProcessContext();

 private:
  // Where the own operations keep their values, after the interface's.
  static constexpr int kOwnLong2 = 16, kOwnLong8 = 17, kOwnLong10 = 18;
  static constexpr int kOwnObject3 = 18, kOwnObject20 = 19, kOwnObject22 = 20;
  static constexpr int kOwnId12 = 5, kOwnId14 = 6, kOwnId24 = 7;

  HRESULT GetLongLocked(int index, LONG* value);
  HRESULT PutLongLocked(int index, LONG value);
  HRESULT GetLongUnlocked(int index, LONG* value);
  HRESULT PutLongUnlocked(int index, LONG value);
  HRESULT GetHeld(int index, IUnknown** object);
  HRESULT PutHeld(int index, IUnknown* object);
  HRESULT GetId(int index, GUID* id);
  HRESULT PutId(int index, REFGUID id);
  HRESULT GetShort(int index, SHORT* value);
  HRESULT PutShort(int index, SHORT value);
  HRESULT GetText(int index, BSTR* text);
  HRESULT GetTextOrNull(int index, BSTR* text);
  HRESULT PutText(int index, BSTR text);
  HRESULT PutWideText(int index, const char16_t* text);
  HRESULT InitMessages(LONG value, REFGUID id, ZrMessage::ICLYRReadMessage* read,
                       ZrMessage::ICLYRWriteMessage* request, ZrMessage::ICLYRWriteMessage* reply,
                       ZrMessage::ICLYRWriteMessage* output);
  // The reply message, made from the read message when there is none yet;
  // null (S_OK) without a read message. Under the lock.
  HRESULT ReplyMessage(ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage>& reply, bool requireReadValue);

  const ZrDataType::DateTime creationTime_;
  ZrDataType::DateTime dates_[2];

  std::atomic<LONG> longs_[19];
  std::atomic<SHORT> shorts_[2];
  std::atomic<bool> flag_{false};
  // Under the object lock from here on.
  ZrCOM::ComPtr<IUnknown> objects_[23];
  GUID ids_[10];
  ZrCOM::Bstr texts_[5];
  std::u16string wideText_;
  std::u16string displayName_;
  ZrCOM::ComPtr<IUnknown> reportInstance_;
  ZrCOM::ComPtr<IUnknown> session_;
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> readMessage_;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> requestMessage_;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> replyMessage_;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> outputMessage_;
  ZrCOM::ComPtr<ZrBase::ReferenceCounted> baseObject_;
  std::map<GUID, std::u16string> idNames_;
  std::map<std::u16string, std::pair<LONG, LONG>> nameIntegers_;
  std::vector<GUID> guids_;
  void* handOverFirst_ = nullptr;
  ZrCOM::ComPtr<IUnknown> handOverSecond_;
  bool handOverDeposited_ = false;
};
