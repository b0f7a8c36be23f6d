// The threads of one request share its context: held objects, texts, maps,
// identifiers and the display-name cache are read and written from several
// threads at once (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CubeServer/component/process_context.h"
#include "host/host.h"
#include "host/user_session.h"

namespace {

TEST(ProcessContextConcurrency, ThreadsOfOneRequestShareItsContext) {
  CubeHost::Host host;
  CubeHost::UserSessionFields fields;
  fields.nameFlags = 1;
  fields.displayName = u"Shared User";
  auto session = host.MakeSession(fields);

  CComObject<CLYRProcessContext>* created = nullptr;
  ASSERT_EQ(CLYRProcessContext::Create(&created), S_OK);
  auto context = ZrCOM::ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
  ICLYRProcessContext* shared = context.Get();
  shared->PutSession(session->Unknown());

  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // One element per thread, so counting needs no lock; the test reads them only after the joins.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ZrCOM::Bstr mine(t % 2 == 0 ? u"even" : u"odd");
      // Even threads write 1 and odd threads 2, which makes a mixed-up value recognisable.
      const GUID id{t % 2 == 0 ? 1u : 2u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
      for (int round = 0; round < kRounds; ++round) {
        // A held object put by one thread while another gets it.
        shared->PutObject14(t % 2 == 0 ? session->Unknown() : nullptr);
        ZrCOM::ComPtr<IUnknown> object;
        // Not checked, since both the session and null are right here, depending on which thread
        // put last.
        shared->GetObject13(object.Receive());
        shared->PutText104(mine.Get());
        ZrCOM::Bstr text;
        shared->GetText105(text.Receive());
        // Another thread's text is fine; anything else would be a torn or freed string.
        if (!(text.View() == u"even" || text.View() == u"odd")) ++wrong[t];
        shared->PutId101(id);
        GUID read{};
        shared->GetId100(&read);
        // Every thread has put its own id before it reads, so only the two written ids can appear,
        // never the initial one.
        if (read != id && read.Data1 != (t % 2 == 0 ? 2u : 1u)) ++wrong[t];
        // All threads write the same entry, so the pair read back may be anyone's. The calls serve
        // to provoke races in the map.
        shared->PutNameIntegers(u"n", t, round);
        LONG first = 0, second = 0;
        shared->GetNameIntegers(u"n", &first, &second);
        context->AddIdNameText(id, u"name");
        ZrCOM::Bstr name;
        shared->GetIdName(id, name.Receive());
        shared->PutGuidList(1, &id);
        LONG count = 0;
        shared->GetGuidCount(&count);
        shared->PutWideText119(u"wide");
        ZrCOM::Bstr display;
        shared->GetUserDisplayName(display.Receive());
        // Whichever thread fills the cache, each must see the complete name.
        if (display.View() != u"Shared User") ++wrong[t];
      }
    });
  }
  // The lambdas refer to locals of this test, so all threads must end before those go out of
  // scope.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
