// The host's request context: one object per request, shared by the
// request's threads, that carries the request's messages, the caller's
// session and the per-request values the host's components pass each other.
// All 118 operations are declared in slot order (3 to 120); what most of the
// values mean is the host's business, so their names give only their type
// and slot. The module implements the interface (CLYRProcessContext) and
// calls operations 15, 48, 49 and 50 of contexts it is handed.
#pragma once

#include <string_view>

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace ZrMessage {
// Both message interfaces stay incomplete here, which is enough because operations 48 to 50 only
// pass pointers to them. A caller that uses a message, or converts it to IUnknown, must include
// its full definition first.
struct ICLYRReadMessage;
struct ICLYRWriteMessage;
}  // namespace ZrMessage

namespace ZrBase {
// Declared with the class key because some ABIs encode struct and class differently in mangled
// names, so the key should match the definition.
class ReferenceCounted;
}  // namespace ZrBase

// What an object put with operation 60 gives the context: a 16-byte value
// that the context keeps beside it.
struct ICLYRContextValueSource : IUnknown {
  // QueryInterface finds an interface by this id, so a caller and an implementer built with
  // different values would not recognise each other.
  COM_INTERFACE_IID(ICLYRContextValueSource, "A3F1C6D2-5B8E-4E07-9D24-7C6B0E9F1A35");
  static constexpr std::string_view kName = "ICLYRContextValueSource";

  // Declared straight after IUnknown's three methods, yet numbered 21: the operation number is
  // carried by kOperations here, not by the place of the declaration.
  virtual HRESULT GetContextValue(GUID* value) = 0;  // 21

  // The name is a plain string that the compiler does not tie to the method, so a rename has to be
  // made in both places.
  static constexpr HostOperation kOperations[] = {
      {21, "GetContextValue"},
  };
};

// Evaluated at compile time, so a table that breaks the rule stops the build of every source that
// includes this header.
static_assert(HostTableIsWellFormed(ICLYRContextValueSource::kOperations));

// The numbers run from 3 without a gap, so a method's place gives its slot: GetSession is the
// thirteenth declared, and 3 + 12 = 15. Adding, removing or moving a line in the middle shifts
// every later slot and breaks callers that use the old layout. New operations can only go after
// slot 120.
struct ICLYRProcessContext : IUnknown {
  COM_INTERFACE_IID(ICLYRProcessContext, "19D03990-D5A5-420A-994F-C1EBD4109F13");
  static constexpr std::string_view kName = "ICLYRProcessContext";

  virtual HRESULT GetLong3(LONG* value) = 0;  // 3
  // A get followed by a put is two separate calls. Because request threads share the context,
  // another thread can change the value in between, so such a pair is no atomic update.
  virtual HRESULT PutLong4(LONG value) = 0;  // 4
  virtual HRESULT GetId5(GUID* id) = 0;  // 5
  // The result comes as a bare IUnknown, so the caller must query it for the interface it needs,
  // and by the COM rules releases it afterwards.
  virtual HRESULT GetReplyValue(LONG code, IUnknown** value) = 0;  // 6
  virtual HRESULT GetLong7(LONG* value) = 0;  // 7
  virtual HRESULT PutLong8(LONG value) = 0;  // 8
  virtual HRESULT GetReadValue(LONG* value) = 0;  // 9
  virtual HRESULT GetOutputValue(LONG code, IUnknown** value) = 0;  // 10
  virtual HRESULT GetReportInstance(IUnknown** reportInstance) = 0;  // 11
  virtual HRESULT PutReportInstance(IUnknown* reportInstance) = 0;  // 12
  virtual HRESULT GetObject13(IUnknown** object) = 0;  // 13
  virtual HRESULT PutObject14(IUnknown* object) = 0;  // 14
  // The session is given as IUnknown, the same type that ICLYRObjectSource::LoadObject and
  // ICLYRSearchList::Run take for theirs, so it can be handed on without a further query.
  virtual HRESULT GetSession(IUnknown** session) = 0;  // 15
  virtual HRESULT PutSession(IUnknown* session) = 0;  // 16
  // Read-only through this interface: no operation here puts the display name.
  virtual HRESULT GetUserDisplayName(BSTR* name) = 0;  // 17
  virtual HRESULT GetLong18(LONG* value) = 0;  // 18
  virtual HRESULT PutLong19(LONG value) = 0;  // 19
  virtual HRESULT GetObject20(IUnknown** object) = 0;  // 20
  virtual HRESULT PutObject21(IUnknown* object) = 0;  // 21
  virtual HRESULT GetShort22(SHORT* value) = 0;  // 22
  // A SHORT holds 16 bits, so a wider value is narrowed by the call: 65536 would arrive as 0.
  virtual HRESULT PutShort23(SHORT value) = 0;  // 23
  virtual HRESULT GetObject24(IUnknown** object) = 0;  // 24
  virtual HRESULT PutObject25(IUnknown* object) = 0;  // 25
  virtual HRESULT GetObject26(IUnknown** object) = 0;  // 26
  virtual HRESULT PutObject27(IUnknown* object) = 0;  // 27
  virtual HRESULT GetObject28(IUnknown** object) = 0;  // 28
  virtual HRESULT PutObject29(IUnknown* object) = 0;  // 29
  virtual HRESULT GetObject30(IUnknown** object) = 0;  // 30
  virtual HRESULT PutObject31(IUnknown* object) = 0;  // 31
  virtual HRESULT GetLong32(LONG* value) = 0;  // 32
  virtual HRESULT PutLong33(LONG value) = 0;  // 33
  virtual HRESULT GetObject34(IUnknown** object) = 0;  // 34
  virtual HRESULT PutObject35(IUnknown* object) = 0;  // 35
  // Text goes out as a BSTR, which carries its length and which by COM convention the caller frees
  // with SysFreeString.
  virtual HRESULT GetWideText36(BSTR* text) = 0;  // 36
  // Takes plain text without a length, unlike the BSTR that operation 36 gives back. Text with an
  // embedded zero character would be read only up to that character.
  virtual HRESULT PutWideText37(const char16_t* text) = 0;  // 37
  virtual HRESULT GetId38(GUID* id) = 0;  // 38
  // The id is passed by reference, so there is no null argument to mean "no id"; that can only be
  // expressed by the value itself.
  virtual HRESULT PutId39(REFGUID id) = 0;  // 39
  virtual HRESULT GetObject40(IUnknown** object) = 0;  // 40
  virtual HRESULT PutObject41(IUnknown* object) = 0;  // 41
  virtual HRESULT GetObject42(IUnknown** object) = 0;  // 42
  virtual HRESULT PutObject43(IUnknown* object) = 0;  // 43
  virtual HRESULT GetObject44(IUnknown** object) = 0;  // 44
  virtual HRESULT PutObject45(IUnknown* object) = 0;  // 45
  virtual HRESULT GetLong46(LONG* value) = 0;  // 46
  virtual HRESULT PutLong47(LONG value) = 0;  // 47
  // Typed, unlike most object getters here, so the caller can use the message without a query.
  // This one is for reading; operations 49 and 50 give messages to write to.
  virtual HRESULT GetReadMessage(ZrMessage::ICLYRReadMessage** message) = 0;  // 48
  virtual HRESULT GetOutputMessage(ZrMessage::ICLYRWriteMessage** message) = 0;  // 49
  virtual HRESULT GetReplyMessage(ZrMessage::ICLYRWriteMessage** message) = 0;  // 50
  virtual HRESULT GetLong51(LONG* value) = 0;  // 51
  virtual HRESULT PassReadValue52(LONG value) = 0;  // 52
  virtual HRESULT PassReadValue53(LONG value) = 0;  // 53
  virtual HRESULT GetLong54(LONG* value) = 0;  // 54
  virtual HRESULT GetObject55(IUnknown** object) = 0;  // 55
  virtual HRESULT PutObject56(IUnknown* object) = 0;  // 56
  virtual HRESULT GetObject57(IUnknown** object) = 0;  // 57
  virtual HRESULT PutObject58(IUnknown* object) = 0;  // 58
  virtual HRESULT GetObject59(IUnknown** object) = 0;  // 59
  // The context keeps the object's ICLYRContextValueSource value beside the object, so the two
  // must change together. Replacing only the object would leave the former object's value paired
  // with the new one.
  virtual HRESULT PutObject60(IUnknown* object) = 0;  // 60
  virtual HRESULT GetObject61(IUnknown** object) = 0;  // 61
  virtual HRESULT PutObject62(IUnknown* object) = 0;  // 62
  virtual HRESULT GetLong63(LONG* value) = 0;  // 63
  virtual HRESULT PutLong64(LONG value) = 0;  // 64
  virtual HRESULT GetLong65(LONG* value) = 0;  // 65
  virtual HRESULT PutLong66(LONG value) = 0;  // 66
  virtual HRESULT GetLong67(LONG* value) = 0;  // 67
  virtual HRESULT PutLong68(LONG value) = 0;  // 68
  virtual HRESULT GetLong69(LONG* value) = 0;  // 69
  virtual HRESULT PutLong70(LONG value) = 0;  // 70
  virtual HRESULT GetLong71(LONG* value) = 0;  // 71
  virtual HRESULT PutLong72(LONG value) = 0;  // 72
  virtual HRESULT GetObject73(IUnknown** object) = 0;  // 73
  virtual HRESULT PutObject74(IUnknown* object) = 0;  // 74
  // The order turns here: 75 and 77 put, 76 and 78 get. Sorting them into the get-then-put order
  // used above would swap slots.
  virtual HRESULT PutObject75(IUnknown* object) = 0;  // 75
  virtual HRESULT GetObject76(IUnknown** object) = 0;  // 76
  virtual HRESULT PutId77(REFGUID id) = 0;  // 77
  virtual HRESULT GetId78(GUID* id) = 0;  // 78
  // Returns the value itself instead of an HRESULT, so it cannot report failure, and a negative
  // result must not be tested with FAILED.
  virtual LONG GetLong79() = 0;  // 79
  virtual HRESULT PutLong80(LONG value) = 0;  // 80
  // The name is the key and two integers are stored under it in one call; operation 82 reads both
  // back by the same name.
  virtual HRESULT PutNameIntegers(const char16_t* name, LONG first, LONG second) = 0;  // 81
  virtual HRESULT GetNameIntegers(const char16_t* name, LONG* first, LONG* second) = 0;  // 82
  // The first item is an untyped pointer, so it cannot be reference counted through this
  // signature. Both sides must agree on its real type and on who frees it.
  virtual HRESULT DepositHandOver(void* first, IUnknown* second) = 0;  // 83
  // Gives back both items through out parameters, so the caller must supply two pointers of the
  // matching types.
  virtual HRESULT TakeHandOver(LONG flag, void** first, IUnknown** second) = 0;  // 84
  virtual HRESULT GetIdName(REFGUID id, BSTR* name) = 0;  // 85
  // This and the next entry hold their slots. Without them GetLong88 would move from slot 88 to
  // 86, and everything after it would move too.
  virtual HRESULT Unimplemented86() = 0;  // 86
  virtual HRESULT Unimplemented87() = 0;  // 87
  virtual HRESULT GetLong88(LONG* value) = 0;  // 88
  virtual HRESULT PutLong89(LONG value) = 0;  // 89
  virtual HRESULT GetObject90(IUnknown** object) = 0;  // 90
  virtual HRESULT PutObject91(IUnknown* object) = 0;  // 91
  virtual HRESULT PutShort92(SHORT value) = 0;  // 92
  virtual HRESULT GetShort93(SHORT* value) = 0;  // 93
  virtual HRESULT PutGuidList(LONG count, const GUID* ids) = 0;  // 94
  // Call this before operation 96 to size the buffer: 3 ids need room for 3 GUIDs, which is 48
  // bytes.
  virtual HRESULT GetGuidCount(LONG* count) = 0;  // 95
  // The caller owns the array and states its capacity in count. The list may be replaced by
  // another thread after the count was read, so the two calls can disagree.
  virtual HRESULT GetGuidList(LONG count, GUID* ids) = 0;  // 96
  virtual HRESULT PutLong97(LONG value) = 0;  // 97
  // Takes a real BSTR. A plain character pointer has no length prefix, and reading its length
  // would touch memory before the text.
  virtual HRESULT PutText98(BSTR text) = 0;  // 98
  virtual HRESULT GetText99(BSTR* text) = 0;  // 99
  virtual HRESULT GetId100(GUID* id) = 0;  // 100
  virtual HRESULT PutId101(REFGUID id) = 0;  // 101
  virtual HRESULT PutFlag(SHORT flag) = 0;  // 102
  virtual HRESULT GetFlag(SHORT* flag) = 0;  // 103
  virtual HRESULT PutText104(BSTR text) = 0;  // 104
  virtual HRESULT GetText105(BSTR* text) = 0;  // 105
  // There is no out parameter, so the caller gets nothing back but the returned HRESULT.
  virtual HRESULT PackError(HRESULT code, const char16_t* moduleName, LONG argument) = 0;  // 106
  virtual HRESULT PutLocale(LONG value) = 0;  // 107
  virtual HRESULT GetLocale(LONG* value) = 0;  // 108
  virtual HRESULT GetObject109(IUnknown** object) = 0;  // 109
  virtual HRESULT PutObject110(IUnknown* object) = 0;  // 110
  virtual HRESULT PutText111(BSTR text) = 0;  // 111
  virtual HRESULT GetText112(BSTR* text) = 0;  // 112
  // Passes its own type rather than IUnknown. As the class is incomplete here, code that takes or
  // drops a reference needs the full definition.
  virtual HRESULT PutBaseObject(ZrBase::ReferenceCounted* object) = 0;  // 113
  virtual HRESULT GetBaseObject(ZrBase::ReferenceCounted** object) = 0;  // 114
  virtual HRESULT PutText115(BSTR text) = 0;  // 115
  virtual HRESULT GetText116(BSTR* text) = 0;  // 116
  virtual HRESULT PutId117(REFGUID id) = 0;  // 117
  virtual HRESULT GetId118(GUID* id) = 0;  // 118
  virtual HRESULT PutWideText119(const char16_t* text) = 0;  // 119
  // Gives a pointer to constant text, not a BSTR, so it must not go into a wrapper that frees
  // BSTRs. Operation 36, by contrast, gives a BSTR.
  virtual HRESULT GetWideTextPointer(const char16_t** text) = 0;  // 120

  // Lists the methods in declaration order, so the entry for slot n stands at index n - 3: slot 15
  // is at index 12. No entry is marked as unpositioned, as some in the other host interfaces are.
  // A new method needs its line here as well.
  static constexpr HostOperation kOperations[] = {
      {3, "GetLong3"},
      {4, "PutLong4"},
      {5, "GetId5"},
      {6, "GetReplyValue"},
      {7, "GetLong7"},
      {8, "PutLong8"},
      {9, "GetReadValue"},
      {10, "GetOutputValue"},
      {11, "GetReportInstance"},
      {12, "PutReportInstance"},
      {13, "GetObject13"},
      {14, "PutObject14"},
      {15, "GetSession"},
      {16, "PutSession"},
      {17, "GetUserDisplayName"},
      {18, "GetLong18"},
      {19, "PutLong19"},
      {20, "GetObject20"},
      {21, "PutObject21"},
      {22, "GetShort22"},
      {23, "PutShort23"},
      {24, "GetObject24"},
      {25, "PutObject25"},
      {26, "GetObject26"},
      {27, "PutObject27"},
      {28, "GetObject28"},
      {29, "PutObject29"},
      {30, "GetObject30"},
      {31, "PutObject31"},
      {32, "GetLong32"},
      {33, "PutLong33"},
      {34, "GetObject34"},
      {35, "PutObject35"},
      {36, "GetWideText36"},
      {37, "PutWideText37"},
      {38, "GetId38"},
      {39, "PutId39"},
      {40, "GetObject40"},
      {41, "PutObject41"},
      {42, "GetObject42"},
      {43, "PutObject43"},
      {44, "GetObject44"},
      {45, "PutObject45"},
      {46, "GetLong46"},
      {47, "PutLong47"},
      {48, "GetReadMessage"},
      {49, "GetOutputMessage"},
      {50, "GetReplyMessage"},
      {51, "GetLong51"},
      {52, "PassReadValue52"},
      {53, "PassReadValue53"},
      {54, "GetLong54"},
      {55, "GetObject55"},
      {56, "PutObject56"},
      {57, "GetObject57"},
      {58, "PutObject58"},
      {59, "GetObject59"},
      {60, "PutObject60"},
      {61, "GetObject61"},
      {62, "PutObject62"},
      {63, "GetLong63"},
      {64, "PutLong64"},
      {65, "GetLong65"},
      {66, "PutLong66"},
      {67, "GetLong67"},
      {68, "PutLong68"},
      {69, "GetLong69"},
      {70, "PutLong70"},
      {71, "GetLong71"},
      {72, "PutLong72"},
      {73, "GetObject73"},
      {74, "PutObject74"},
      {75, "PutObject75"},
      {76, "GetObject76"},
      {77, "PutId77"},
      {78, "GetId78"},
      {79, "GetLong79"},
      {80, "PutLong80"},
      {81, "PutNameIntegers"},
      {82, "GetNameIntegers"},
      {83, "DepositHandOver"},
      {84, "TakeHandOver"},
      {85, "GetIdName"},
      {86, "Unimplemented86"},
      {87, "Unimplemented87"},
      {88, "GetLong88"},
      {89, "PutLong89"},
      {90, "GetObject90"},
      {91, "PutObject91"},
      {92, "PutShort92"},
      {93, "GetShort93"},
      {94, "PutGuidList"},
      {95, "GetGuidCount"},
      {96, "GetGuidList"},
      {97, "PutLong97"},
      {98, "PutText98"},
      {99, "GetText99"},
      {100, "GetId100"},
      {101, "PutId101"},
      {102, "PutFlag"},
      {103, "GetFlag"},
      {104, "PutText104"},
      {105, "GetText105"},
      {106, "PackError"},
      {107, "PutLocale"},
      {108, "GetLocale"},
      {109, "GetObject109"},
      {110, "PutObject110"},
      {111, "PutText111"},
      {112, "GetText112"},
      {113, "PutBaseObject"},
      {114, "GetBaseObject"},
      {115, "PutText115"},
      {116, "GetText116"},
      {117, "PutId117"},
      {118, "GetId118"},
      {119, "PutWideText119"},
      {120, "GetWideTextPointer"},
  };
};

// Placed after the struct because the table can be used in a constant expression only once the
// class is complete.
static_assert(HostTableIsWellFormed(ICLYRProcessContext::kOperations));
