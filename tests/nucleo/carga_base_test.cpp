// A base load whose workers never answer: past its deadline it counts as failed, backs off
// and is started again for the title that waits, so one dead loader can't keep a base
// "on its way" for the rest of the run.
#include <gtest/gtest.h>

#include "nucleo/app_apoio.h"
#include "nucleo/carga_base.h"
#include "nucleo/portas_telas.h"

using namespace nucleo;
using namespace std::chrono_literals;

namespace {

// Starts the bookkeeping of a load as the library does, but no worker ever answers.
struct DeadLoaders : ScreenServices {
  void switch_vod_base(App& app, std::string key) override {
    ++starts;
    app.library.vod_base_key = key;
    app.library.loading_flags.vod_list_loading = true;
    note_vod_base_load_started(app.library, key, false, plataforma::monotonic_now());
  }
  int starts = 0;
};

}  // namespace

TEST(BaseLoad, ALoadThatNeverAnswersFailsAtItsDeadlineAndIsTriedAgain) {
  apoio::TestApp t;
  apoio::ClockScope clock;
  auto loaders = std::make_shared<DeadLoaders>();
  t.app->screen_services = loaders;
  t.app->playback.pending_vod_request = reproducao::PendingVodRequest{"Zorro", false};
  loaders->switch_vod_base(*t.app, "C");
  const auto& load = t.app->library.base_load;

  // While it may still answer it stays the one load, and the frame asks to wake at its end.
  t.gui->repaints.clear();
  clock.advance(kBaseLoadDeadline - 1ms);
  EXPECT_EQ(vod_base_load_step(t.app->library, "C", false, plataforma::monotonic_now()),
            BaseLoadStep::InFlight);
  EXPECT_FALSE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(t.gui->repaints, std::vector<std::chrono::milliseconds>{1ms});
  EXPECT_TRUE(t.app->library.loading_flags.vod_list_loading);

  // At the deadline it counts as failed and backs off like a load that brought nothing.
  clock.advance(1ms);
  EXPECT_FALSE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(load.awaited, 0u);
  EXPECT_EQ(load.failures, 1u);
  EXPECT_FALSE(t.app->library.loading_flags.vod_list_loading) << "the page stops saying it loads";
  EXPECT_EQ(vod_base_load_step(t.app->library, "C", false, plataforma::monotonic_now()),
            BaseLoadStep::BackingOff);
  EXPECT_EQ(loaders->starts, 1);

  clock.advance(kBaseRetryFirst);
  EXPECT_TRUE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(loaders->starts, 2);

  // The second dead load backs off twice as long; a late answer of the first is ignored.
  clock.advance(kBaseLoadDeadline);
  EXPECT_FALSE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(load.failures, 2u);
  note_vod_base_list_arrived(t.app->library, load.id - 1, true, plataforma::monotonic_now());
  EXPECT_EQ(load.failures, 2u);
  // Nor does the load that just timed out count its own late answers again.
  note_vod_base_list_arrived(t.app->library, load.id, false, plataforma::monotonic_now());
  note_vod_base_list_arrived(t.app->library, load.id, false, plataforma::monotonic_now());
  EXPECT_EQ(load.failures, 2u);
  EXPECT_EQ(load.awaited, 0u);
  EXPECT_EQ(vod_base_load_step(t.app->library, "C", false, plataforma::monotonic_now()),
            BaseLoadStep::BackingOff);
  clock.advance(kBaseRetryFirst);
  EXPECT_FALSE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  clock.advance(kBaseRetryFirst);
  EXPECT_TRUE(vod_base_retry_step(*t.app, plataforma::monotonic_now()));
  EXPECT_EQ(loaders->starts, 3);
}
