// The request context: slots, initial values, the display-name cache, the
// GUID list, the hand-over pair, the reply message and packing errors into it.
#include <gtest/gtest.h>

#include <vector>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/component/process_context.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "host/user_session.h"
#include "platform/log/log_router.h"
#include "platform/messages/message_packer.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/component_fixture.h"
#include "tests/support/vtable_slot.h"

namespace {

using ZrCOM::ComPtr;

// Attach takes over the reference that Create handed out without adding another, so the returned
// pointer is the only owner.
ComPtr<CComObject<CLYRProcessContext>> NewContext() {
  CComObject<CLYRProcessContext>* created = nullptr;
  EXPECT_EQ(CLYRProcessContext::Create(&created), S_OK);
  return ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
}

// A context serving a request: a read message made from a written request.
ComPtr<CComObject<CLYRProcessContext>> ServingContext() {
  auto context = NewContext();
  ComPtr<ZrMessage::ICLYRWriteMessage> request;
  EXPECT_EQ(ZrMessage::CreateWriteMessage(request.Receive()), S_OK);
  // Both steps are needed before a reply can be made: the context gets the written request, then
  // turns it into its read message. A context without them returns a null reply.
  EXPECT_EQ(context->InitWithRequestMessage(7, request.Get(), nullptr, nullptr, GUID_NULL), S_OK);
  EXPECT_EQ(context->RequestToReadMessage(), S_OK);
  return context;
}

// Asking for the reply creates it if it doesn't exist yet. A context that serves no request has
// none, and the list stays empty.
std::vector<PackedError> PackedErrorsOf(ICLYRProcessContext* context) {
  ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  EXPECT_EQ(context->GetReplyMessage(reply.Receive()), S_OK);
  std::vector<PackedError> errors;
  if (reply) {
    EXPECT_EQ(ReadPackedErrors(reply.Get(), errors), S_OK);
  }
  return errors;
}

// Callers reach these methods by their position in the table, so a method inserted or moved shifts
// all that follow. Slots 0 to 2 belong to IUnknown, which makes 3 the first of its own.
TEST(ProcessContext, OperationsSitAtTheirSlots) {
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetLong3), 3u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetSession), 15u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetUserDisplayName), 17u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetReadMessage), 48u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetReplyMessage), 50u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::TakeHandOver), 84u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::PackError), 106u);
  EXPECT_EQ(SlotOf(&ICLYRProcessContext::GetWideTextPointer), 120u);
}

TEST(ProcessContext, StartsWithItsInitialValues) {
  auto context = NewContext();
  ICLYRProcessContext* c = context.Get();
  struct Row {
    const char* slot;
    // A pointer to member, so that one loop can check the value and the null handling of all these
    // getters.
    HRESULT (ICLYRProcessContext::*get)(LONG*);
    LONG expected;
  } rows[] = {
      {"63", &ICLYRProcessContext::GetLong63, 999}, {"65", &ICLYRProcessContext::GetLong65, 999},
      {"69", &ICLYRProcessContext::GetLong69, -1},  {"108", &ICLYRProcessContext::GetLocale, 127},
      {"3", &ICLYRProcessContext::GetLong3, 0},     {"67", &ICLYRProcessContext::GetLong67, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    // A value that no row expects, so a getter that returns S_OK without writing is caught.
    LONG value = 12345;
    EXPECT_EQ((c->*row.get)(&value), S_OK);
    EXPECT_EQ(value, row.expected);
    EXPECT_EQ((c->*row.get)(nullptr), E_POINTER);
  }
  GUID id{};
  EXPECT_EQ(c->GetId100(&id), S_OK);
  EXPECT_EQ(id, ProcessContextDefault::kId100);
  EXPECT_EQ(c->GetId5(&id), S_OK);
  EXPECT_EQ(id, GUID_NULL);
  ComPtr<IUnknown> object;
  EXPECT_EQ(c->GetSession(object.Receive()), S_OK);
  EXPECT_FALSE(object);
  // Starts as neither VARIANT value, so the false below must have been written.
  SHORT flag = 1;
  EXPECT_EQ(c->GetFlag(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // This getter returns the number itself, not a status with an out parameter.
  EXPECT_EQ(c->GetLong79(), 0);
  EXPECT_EQ(c->Unimplemented86(), E_NOTIMPL);
  ZrCOM::Bstr text;
  EXPECT_EQ(c->GetText99(text.Receive()), S_OK);
  // An unset text comes back as a null string with S_OK.
  EXPECT_TRUE(text.IsNull());
  // Text getters refuse a null pointer with E_INVALIDARG, whereas the LONG getters above answer
  // E_POINTER.
  EXPECT_EQ(c->GetText99(nullptr), E_INVALIDARG);
}

TEST(ProcessContext, ValuesComeBackFromTheirOwnSlotPairs) {
  auto context = NewContext();
  ICLYRProcessContext* c = context.Get();
  // Here the put sits one slot above its get: what PutLong4 stores, GetLong3 returns. Two pairs
  // are filled before either is read, so a shared field would show.
  EXPECT_EQ(c->PutLong4(41), S_OK);
  EXPECT_EQ(c->PutLong8(81), S_OK);
  LONG value = 0;
  EXPECT_EQ(c->GetLong3(&value), S_OK);
  EXPECT_EQ(value, 41);
  EXPECT_EQ(c->GetLong7(&value), S_OK);
  EXPECT_EQ(value, 81);
  EXPECT_EQ(c->PutLong80(5), S_OK);
  EXPECT_EQ(c->GetLong79(), 5);

  auto session = NewContext();  // any object
  EXPECT_EQ(c->PutObject75(session.Get()), S_OK);
  ComPtr<IUnknown> object;
  // In this pair the order is reversed, with the get one slot above the put.
  EXPECT_EQ(c->GetObject76(object.Receive()), S_OK);
  // A base can lie at another address than the full object, so the session is cast to its
  // interface before the addresses are compared.
  EXPECT_EQ(static_cast<void*>(object.Get()), static_cast<void*>(static_cast<ICLYRProcessContext*>(session.Get())));
  // Reads a different pair that was never filled, and must replace the object from the call before
  // with null.
  EXPECT_EQ(c->GetObject73(object.Receive()), S_OK);
  EXPECT_FALSE(object);

  EXPECT_EQ(c->PutFlag(1), S_OK);  // true only for -1
  SHORT flag = 0;
  c->GetFlag(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  c->PutFlag(VARIANT_TRUE);
  c->GetFlag(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);

  EXPECT_EQ(c->PutNameIntegers(u"a", 1, 2), S_OK);
  // The same name again replaces the entry: 3 + 4 gives 7, the old pair would give 3.
  EXPECT_EQ(c->PutNameIntegers(u"a", 3, 4), S_OK);
  LONG first = 0, second = 0;
  EXPECT_EQ(c->GetNameIntegers(u"a", &first, &second), S_OK);
  EXPECT_EQ(first + second, 7);
  // An unknown name is no error but S_FALSE, and null out pointers are accepted in that case.
  EXPECT_EQ(c->GetNameIntegers(u"b", nullptr, nullptr), S_FALSE);

  // Starts non-null to show that an unset text really writes null.
  const char16_t* pointer = u"x";
  EXPECT_EQ(c->GetWideTextPointer(&pointer), S_OK);
  EXPECT_EQ(pointer, nullptr);
  c->PutWideText119(u"text");
  // Hands out a bare pointer to the text rather than a string for the caller to free.
  c->GetWideTextPointer(&pointer);
  EXPECT_EQ(std::u16string(pointer), u"text");
}

// Flag 1 selects the display name and flag 0 the owner name. If the session's call fails, the
// answer is still S_OK, with a dash as the name.
TEST(ProcessContext, DisplayNameFollowsTheSessionFlagAndCachesAFailureAsADash) {
  CubeHost::Host host;
  struct Row {
    LONG flags;
    bool fail;
    std::u16string expected;
  } rows[] = {{1, false, u"Display"}, {0, false, u"Owner"}, {1, true, u"-"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.flags << (row.fail ? " failing" : ""));
    CubeHost::UserSessionFields fields;
    fields.nameFlags = row.flags;
    fields.displayName = u"Display";
    fields.ownerName = u"Owner";
    auto session = host.MakeSession(fields);
    host.Calls().ClearFailures();
    // Must be in place before the first request for the name, as the result of that request is
    // what gets cached.
    if (row.fail) host.Calls().Fail(ICLYRUserSession::kName, 8);
    auto context = NewContext();
    context->PutSession(session->Unknown());
    ZrCOM::Bstr name;
    EXPECT_EQ(context->GetUserDisplayName(name.Receive()), S_OK);
    EXPECT_EQ(name.ToU16String(), row.expected);
    // The session would answer properly from here on. The third row still expects the dash, which
    // proves that the failure was cached and not tried again.
    host.Calls().ClearFailures();
    EXPECT_EQ(context->GetUserDisplayName(name.Receive()), S_OK);
    EXPECT_EQ(name.ToU16String(), row.expected);  // cached
  }
  auto alone = NewContext();
  ZrCOM::Bstr name;
  // Without a session the name is empty rather than a dash.
  EXPECT_EQ(alone->GetUserDisplayName(name.Receive()), S_OK);
  EXPECT_EQ(name.Length(), 0u);
}

TEST(ProcessContext, GuidListAndHandOverKeepTheirRules) {
  auto context = NewContext();
  ICLYRProcessContext* c = context.Get();
  const GUID ids[2] = {ZrCOM::MakeGuid("00000001-0000-0000-0000-000000000000"),
                       ZrCOM::MakeGuid("00000002-0000-0000-0000-000000000000")};
  // A null list is refused when the count isn't zero.
  EXPECT_EQ(c->PutGuidList(2, nullptr), E_POINTER);
  EXPECT_EQ(c->PutGuidList(2, ids), S_OK);
  LONG count = 0;
  EXPECT_EQ(c->GetGuidCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  GUID out[3] = {};
  // Asking for three of two stored ids fails as a whole: nothing is copied, not even the two that
  // exist.
  EXPECT_EQ(c->GetGuidList(3, out), E_UNEXPECTED);
  EXPECT_EQ(out[0], GUID_NULL);
  EXPECT_EQ(c->GetGuidList(2, out), S_OK);
  EXPECT_EQ(out[1], ids[1]);

  void* first = nullptr;
  ComPtr<IUnknown> second;
  // The first out pointer is required, and its absence is reported before the context looks for a
  // deposit.
  EXPECT_EQ(c->TakeHandOver(1, nullptr, second.Receive()), E_INVALIDARG);
  EXPECT_EQ(c->TakeHandOver(1, &first, second.Receive()), S_FALSE);
  int token = 0;
  auto object = NewContext();
  EXPECT_EQ(c->DepositHandOver(&token, object.Get()), S_OK);
  // A first argument of 0 succeeds but gives nothing and leaves the deposit where it is; the next
  // call, with 1, still finds it.
  EXPECT_EQ(c->TakeHandOver(0, &first, second.Receive()), S_OK);
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(second);
  EXPECT_EQ(c->TakeHandOver(1, &first, second.Receive()), S_OK);
  EXPECT_EQ(first, &token);
  EXPECT_TRUE(second);
  // Taking empties the pair, so one deposit can be handed over only once.
  EXPECT_EQ(c->TakeHandOver(1, &first, second.Receive()), S_FALSE);
}

TEST(ProcessContext, TheReplyMessageIsMadeFromTheReadMessageOnce) {
  auto empty = NewContext();
  ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  EXPECT_EQ(empty->GetReplyMessage(reply.Receive()), S_OK);
  EXPECT_FALSE(reply);
  ComPtr<IUnknown> value;
  // A value in the reply needs a reply message, and this context has no request to make one from.
  EXPECT_EQ(empty->GetReplyValue(0, value.Receive()), E_FAIL);

  auto serving = ServingContext();
  ComPtr<ZrMessage::ICLYRWriteMessage> again;
  EXPECT_EQ(serving->GetReplyMessage(reply.Receive()), S_OK);
  EXPECT_EQ(serving->GetReplyMessage(again.Receive()), S_OK);
  ASSERT_TRUE(reply);
  // The same object both times, so errors packed at different moments end up in one message.
  EXPECT_EQ(reply.Get(), again.Get());
  EXPECT_EQ(serving->GetReplyValue(0, value.Receive()), S_OK);
  EXPECT_TRUE(value);
}

TEST(ProcessContext, PackErrorPacksOneCodeOnce) {
  auto context = ServingContext();
  EXPECT_EQ(context->PackError(KPL_CUBE_FILE, u"HOST", 0), KPL_CUBE_FILE);
  // The second call returns the code as before but adds no entry, so an error reported at several
  // levels appears once.
  EXPECT_EQ(context->PackError(KPL_CUBE_FILE, u"HOST", 0), KPL_CUBE_FILE);
  std::vector<PackedError> errors = PackedErrorsOf(context.Get());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, KPL_CUBE_FILE);
  EXPECT_EQ(errors[0].moduleName, u"HOST");
  auto idle = NewContext();
  EXPECT_EQ(idle->PackError(E_FAIL, u"HOST", 0), E_FAIL);  // no reply message: nothing to pack into
}

class RaisedErrorTest : public ::testing::Test {
 protected:
  ComponentTest::ScopedRegisteredModule module_;
};

TEST_F(RaisedErrorTest, AnErrorRaisedDuringARequestReachesItsReplyMessage) {
  auto context = ServingContext();
  {
    // Ties the context to the current thread until the scope ends. It has to exist before the
    // formatter, which finds its reply message through it.
    ZrLogRouter::ScopedLYRProcessContext serving(context.Get());
    LYRComError::MessageFormatter formatter(KPL_CUBE_FILE);
    ASSERT_TRUE(formatter.IsPacking());
    // The arguments travel as text: the integer 5 arrives in the reply as the string "5".
    formatter << u"C:\\cubes\\a.cube" << int32_t{5};
    // Returns the code it was given, so a caller can report and return in one statement.
    EXPECT_EQ(LYRComError::ReportCubeServerError(KPL_CUBE_FILE, formatter), KPL_CUBE_FILE);
  }
  std::vector<PackedError> errors = PackedErrorsOf(context.Get());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, KPL_CUBE_FILE);
  EXPECT_EQ(errors[0].key, "KPL_CUBE_FILE");
  // The test passes no module name here, unlike the direct PackError calls above.
  EXPECT_EQ(errors[0].moduleName, u"MODULE");
  EXPECT_EQ(errors[0].arguments, (std::vector<std::u16string>{u"C:\\cubes\\a.cube", u"5"}));

  // A thread that serves no request packs nothing.
  LYRComError::MessageFormatter elsewhere(KPL_CUBE_FILE);
  EXPECT_FALSE(elsewhere.IsPacking());
}

}  // namespace
