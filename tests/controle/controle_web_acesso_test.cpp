// Who may steer through the web remote: the cookie and its token, the approved-browsers
// file with each browser's last address, the permission requests with their 60-s wait and
// cooldown, the connection pools, and the routes as an unapproved browser sees them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/endereco.h"
#include "controle/controle_web/acesso.h"
#include "controle/controle_web/pedido.h"

using namespace controle;
using namespace std::chrono_literals;

namespace {

using apoio::ip;

const std::string kToken = "0123456789abcdef0123456789abcdef";
// Its SHA-256, as the file holds it.
const std::string kDigest = "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9";

WebReply route(const std::string& request, bool trusted) {
  auto scan = scan_request(request);
  EXPECT_EQ(scan.state, RequestScan::State::Whole) << request;
  return route_web_remote_request(request, scan, RouteContext{8899, "sala"}, trusted);
}

std::string post(std::string path, std::string type = "application/json") {
  std::string body = R"({"acao":"down"})";
  return "POST " + path + " HTTP/1.1\r\nHost: 10.0.0.2:8899\r\ncontent-type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(WebRemoteCookie, ValuesAndTokenForm) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* header;
    V values;
  } cases[] = {
      {"quorvex_controle=abc", {"abc"}},
      {"a=1; quorvex_controle=abc; b=2", {"abc"}},
      {" quorvex_controle = abc ;", {"abc"}},
      {"quorvex_controle=x; quorvex_controle=y", {"x", "y"}},  // both are tried
      {"xquorvex_controle=abc; quorvex_controlex=abc", {}},
      {"quorvex_controle", {}},
      {"", {}},
      {"quorvex_controle=1;quorvex_controle=2;quorvex_controle=3;quorvex_controle=4;"
       "quorvex_controle=5",
       {"1", "2", "3", "4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_cookie_values(c.header), c.values) << c.header;

  EXPECT_TRUE(token_well_formed(kToken));
  for (const std::string& bad : std::vector<std::string>{"", kToken.substr(1), kToken + "0",
                                                         "0123456789ABCDEF0123456789abcdef",
                                                         "0123456789abcdeg0123456789abcdef"})
    EXPECT_FALSE(token_well_formed(bad)) << bad;

  const std::string a = new_token(), b = new_token();
  EXPECT_TRUE(token_well_formed(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(remote_cookie_header(kToken),
            "quorvex_controle=" + kToken + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
}

TEST(WebRemoteCookie, ApprovedListAdmitsOnlyItsTokensAndSurvivesTheFile) {
  ApprovedBrowsers list;
  list.add(kToken);
  EXPECT_TRUE(list.admits({kToken}));
  EXPECT_TRUE(list.admits({"junk", kToken}));
  EXPECT_FALSE(list.admits({}));
  EXPECT_FALSE(list.admits({"0123456789abcdef0123456789abcdee"}));
  EXPECT_FALSE(list.admits({"0123456789ABCDEF0123456789ABCDEF"}));  // not the same token

  // The file holds digests, never the token; other lines are skipped.
  const std::string text = approved_browsers_text(list.browsers());
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.size(), 65u);
  ApprovedBrowsers back(
      parse_approved_browsers("garbage\n" + text + "\r\n" + std::string(64, 'g') + "\n"));
  EXPECT_EQ(back.size(), 1u);
  EXPECT_TRUE(back.admits({kToken}));

  // Past the cap the oldest approval goes.
  ApprovedBrowsers many;
  std::vector<std::string> tokens;
  for (size_t i = 0; i <= kMaxApprovedBrowsers; ++i) many.add(tokens.emplace_back(new_token()));
  EXPECT_EQ(many.size(), kMaxApprovedBrowsers);
  EXPECT_FALSE(many.admits({tokens.front()}));
  EXPECT_TRUE(many.admits({tokens.back()}));
  EXPECT_EQ(parse_approved_browsers(approved_browsers_text(many.browsers()) +
                                    approved_browsers_text(ApprovedBrowsers().browsers()))
                .size(),
            kMaxApprovedBrowsers);
}

TEST(WebRemoteCookie, FileKeepsEachBrowsersLastAddressAndReadsTheOlderForm) {
  TokenDigest digest{};
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(std::stoi(kDigest.substr(2 * i, 2), nullptr, 16));
  ASSERT_EQ(digest, token_digest(kToken));
  const auto v6 = plataforma::parse_ip("fd00::7");
  ASSERT_TRUE(v6);
  struct Case {
    std::string line;
    std::optional<plataforma::IpAddress> address;
  } cases[] = {
      {kDigest, std::nullopt},  // the older files: a digest alone
      {kDigest + "\r", std::nullopt},
      {kDigest + "\t10.0.0.7", ip("10.0.0.7")},
      {kDigest + "\t10.0.0.7\r", ip("10.0.0.7")},
      {kDigest + "\tfd00::7", v6},
      {kDigest + "\t10.0.0", std::nullopt},  // an address that does not parse: none
      {kDigest + "\t", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_approved_browsers(c.line + "\n");
    ASSERT_EQ(read.size(), 1u) << c.line;
    EXPECT_EQ(read[0].digest, digest) << c.line;
    EXPECT_EQ(read[0].address, c.address) << c.line;
  }
  for (const std::string& bad :
       std::vector<std::string>{kDigest + "0\t10.0.0.7", "\t10.0.0.7", kDigest.substr(1)})
    EXPECT_TRUE(parse_approved_browsers(bad).empty()) << bad;

  // Written back line for line, the address after a tab, and read back the same.
  const std::vector<ApprovedBrowser> list{
      {digest, std::nullopt}, {digest, ip("10.0.0.7")}, {digest, v6}};
  const std::string text = approved_browsers_text(list);
  EXPECT_EQ(text, kDigest + "\n" + kDigest + "\t10.0.0.7\n" + kDigest + "\tfd00::7\n");
  EXPECT_EQ(parse_approved_browsers(text), list);
}

TEST(WebRemoteCookie, AnAdmittedBrowserMovesToTheAddressItCameFrom) {
  ApprovedBrowsers list;
  const std::string other = new_token();
  list.add(kToken, ip("10.0.0.7"));
  list.add(other);
  EXPECT_TRUE(list.known_address(ip("10.0.0.7")));
  EXPECT_FALSE(list.known_address(ip("10.0.0.8")));

  using A = ApprovedBrowsers::Admission;
  auto same = [](A a, A b) { return a.admitted == b.admitted && a.moved == b.moved; };
  EXPECT_TRUE(same(list.admit_from({kToken}, ip("10.0.0.7")), A{true, false}));
  EXPECT_TRUE(same(list.admit_from({kToken}, ip("10.0.0.8")), A{true, true}));
  EXPECT_FALSE(list.known_address(ip("10.0.0.7")));  // only its last address counts
  EXPECT_TRUE(list.known_address(ip("10.0.0.8")));
  // A stranger's guess records nothing.
  EXPECT_TRUE(same(list.admit_from({new_token()}, ip("10.0.0.9")), A{false, false}));
  EXPECT_FALSE(list.known_address(ip("10.0.0.9")));
  EXPECT_TRUE(same(list.admit_from({other}, ip("10.0.0.9")), A{true, true}));
  EXPECT_EQ(list.browsers()[1].address, ip("10.0.0.9"));
}

// A screen that lets every window up at once: the book's own rules alone.
std::shared_ptr<base::PermissionWindows> open_screen() {
  return std::make_shared<base::PermissionWindows>(
      base::PermissionWindowLimits{.at_once = SIZE_MAX,
                                   .quiet_after_no = {},
                                   .quiet_per_shown = 0,
                                   .windows_per_period = SIZE_MAX});
}

TEST(WebRemotePermission, OneRequestPerWaiterTimedFromItsAsk) {
  using Outcome = PermissionBook::Outcome;
  using S = PermissionBook::State;
  PermissionBook book(open_screen());
  const Instant t0{};
  const auto a = ip("10.0.0.5"), b = ip("10.0.0.6");

  auto first = book.ask(a, t0);
  ASSERT_EQ(first.outcome, Outcome::Waiting);
  EXPECT_EQ(first.deadline, t0 + kPermissionWait);
  // A second ask from that address is turned away at once with the time its request has
  // left: one click on the window answers one waiter.
  auto again = book.ask(a, t0 + 30s);
  EXPECT_EQ(again.outcome, Outcome::Busy);
  EXPECT_EQ(again.retry_after, 30s);
  auto other = book.ask(b, t0 + 31s);
  ASSERT_EQ(other.outcome, Outcome::Waiting);
  EXPECT_NE(other.id, first.id);

  // One on screen at a time, oldest first; the next one keeps its own ask time.
  ASSERT_TRUE(book.shown(t0 + 31s));
  EXPECT_EQ(book.shown(t0 + 31s)->address, a);
  EXPECT_TRUE(book.answer(first.id, true, t0 + 40s));
  EXPECT_FALSE(book.answer(first.id, false, t0 + 40s));  // answered once
  EXPECT_EQ(book.state(first.id, t0 + 40s), S::Allowed);
  EXPECT_EQ(book.shown(t0 + 40s)->address, b);
  EXPECT_EQ(book.shown(t0 + 40s)->first_asked, t0 + 31s);

  // Unanswered: it times out at 60 s from its ask and leaves the screen.
  EXPECT_EQ(book.state(other.id, t0 + 31s + kPermissionWait - 1ms), S::Open);
  EXPECT_EQ(book.state(other.id, t0 + 31s + kPermissionWait), S::TimedOut);
  EXPECT_FALSE(book.shown(t0 + 31s + kPermissionWait));
  // The waiter reads its answer until it leaves.
  EXPECT_EQ(book.state(first.id, t0 + 100s), S::Allowed);
  book.leave(first.id);
  book.leave(other.id);
  // Allowed leaves no cooldown behind.
  EXPECT_EQ(book.ask(a, t0 + 100s).outcome, Outcome::Waiting);
}

TEST(WebRemotePermission, RefusedOrUnansweredAddressesCoolDown) {
  using Outcome = PermissionBook::Outcome;
  PermissionBook book(open_screen());
  const Instant t0{};
  const auto a = ip("10.0.0.5"), b = ip("10.0.0.6");
  auto ra = book.ask(a, t0);
  book.ask(b, t0);
  ASSERT_TRUE(book.answer(ra.id, false, t0 + 5s));
  EXPECT_EQ(book.state(ra.id, t0 + 5s), PermissionBook::State::Refused);
  EXPECT_EQ(book.ask(a, t0 + 6s).outcome, Outcome::CoolingDown);
  // b times out at 60 s: it cools down as well, from then.
  EXPECT_EQ(book.ask(b, t0 + kPermissionWait).outcome, Outcome::CoolingDown);
  EXPECT_EQ(book.ask(b, t0 + kPermissionWait + kPermissionCooldown - 1s).outcome,
            Outcome::CoolingDown);
  EXPECT_EQ(book.ask(a, t0 + 5s + kPermissionCooldown).outcome, Outcome::Waiting);
  EXPECT_EQ(book.ask(b, t0 + kPermissionWait + kPermissionCooldown).outcome, Outcome::Waiting);
}

TEST(WebRemotePermission, OpenRequestsAndCooldownsAreCapped) {
  using Outcome = PermissionBook::Outcome;
  PermissionBook book(open_screen());
  const Instant t0{};
  auto addr = [](int n) { return ip(("10.0.0." + std::to_string(n)).c_str()); };
  for (int n = 1; n <= static_cast<int>(kMaxOpenRequests); ++n)
    EXPECT_EQ(book.ask(addr(n), t0).outcome, Outcome::Waiting) << n;
  const auto full = book.ask(addr(50), t0 + 10s);  // the queue is full
  EXPECT_EQ(full.outcome, Outcome::Busy);
  EXPECT_EQ(full.retry_after, 50s);
  // A full queue empties at the time-out; then new devices may ask again.
  EXPECT_EQ(book.ask(addr(60), t0 + kPermissionWait).outcome, Outcome::Waiting);

  // Refused devices past the cooldown list's size: the list keeps its size and forgets the
  // one whose cooldown ends first.
  PermissionBook many(open_screen());
  auto device = [](size_t n) {
    plataforma::IpAddress a = ip("10.0.0.1");
    a.bytes[13] = static_cast<uint8_t>(n >> 16);
    a.bytes[14] = static_cast<uint8_t>(n >> 8);
    a.bytes[15] = static_cast<uint8_t>(n);
    return a;
  };
  const size_t n = kMaxCooldowns + 40;
  for (size_t i = 0; i < n; ++i) {
    const Instant t = t0 + std::chrono::milliseconds(i);
    const auto asked = many.ask(device(i), t);
    ASSERT_EQ(asked.outcome, Outcome::Waiting) << i;
    ASSERT_TRUE(many.answer(asked.id, false, t));
    many.leave(asked.id);
  }
  EXPECT_EQ(many.cooldowns(), kMaxCooldowns);
  const Instant later = t0 + std::chrono::milliseconds(n);
  EXPECT_EQ(many.ask(device(n - 1), later).outcome, Outcome::CoolingDown);
  EXPECT_EQ(many.ask(device(kMaxCooldowns + 39), later).outcome, Outcome::CoolingDown);
  EXPECT_EQ(many.ask(device(39), later).outcome, Outcome::Waiting);  // the oldest went
}

TEST(WebRemotePermission, TheSharedScreenTurnsNewWindowsAwayAtOnce) {
  using Outcome = PermissionBook::Outcome;
  auto screen = std::make_shared<base::PermissionWindows>();
  PermissionBook book(screen);
  const Instant t0{};
  auto first = book.ask(ip("10.0.0.5"), t0);
  ASSERT_EQ(first.outcome, Outcome::Waiting);
  // Another device while that window is up: not queued, told to come back.
  const auto second = book.ask(ip("10.0.0.6"), t0 + 10s);
  EXPECT_EQ(second.outcome, Outcome::Busy);
  EXPECT_EQ(second.retry_after, 50s);
  // The phone link's windows wait as well, and after the refusal every address is quiet.
  EXPECT_FALSE(screen->open(t0 + 10s, ip("10.0.0.8").bytes).granted());
  ASSERT_TRUE(book.answer(first.id, false, t0 + 12s));
  const auto after = book.ask(ip("10.0.0.7"), t0 + 13s);
  EXPECT_EQ(after.outcome, Outcome::Busy);
  EXPECT_EQ(after.retry_after, 2min - 1s);
  EXPECT_FALSE(book.shown(t0 + 13s));
}

TEST(WebRemoteBudget, PoolsAreApartAndCappedAsAWhole) {
  ConnectionBudget budget(BudgetLimits{3, 2, 4, 2, 2});
  const auto lo = ip("127.0.0.1");
  auto addr = [](int n) { return ip(("10.0.0." + std::to_string(n)).c_str()); };
  // Per address, then as a whole across addresses.
  auto first = budget.take(PeerClass::Unapproved, addr(1));
  ASSERT_TRUE(first);
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, addr(1)));
  EXPECT_FALSE(budget.take(PeerClass::Unapproved, addr(1)));
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, addr(2)));
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, addr(3)));
  EXPECT_FALSE(budget.take(PeerClass::Unapproved, addr(4)));
  // The flood leaves this computer's and approved devices' pools alone.
  std::optional<BudgetSlot> local;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(local = budget.take(PeerClass::Loopback, lo));
  EXPECT_FALSE(budget.take(PeerClass::Loopback, lo));
  EXPECT_TRUE(budget.take(PeerClass::Approved, addr(9)));
  budget.give(*first);
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, addr(4)));
  EXPECT_EQ(budget.in_use(PeerClass::Unapproved), 4u);
  budget.give(*local);
  EXPECT_TRUE(budget.take(PeerClass::Loopback, lo));
}

TEST(WebRemoteBudget, AnAddressHoldsOnlyAFewUnfinishedRequests) {
  ConnectionBudget budget(BudgetLimits{8, 8, 8, 4, 2});
  const auto a = ip("10.0.0.1"), b = ip("10.0.0.2");
  auto one = budget.take(PeerClass::Unapproved, a);
  auto two = budget.take(PeerClass::Unapproved, a);
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(one->reading);
  // Two still reading: a third waits for one of them, though the address has room.
  EXPECT_FALSE(budget.take(PeerClass::Unapproved, a));
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, b));
  budget.request_read(*one);
  budget.request_read(*one);  // counted once
  EXPECT_FALSE(one->reading);
  auto three = budget.take(PeerClass::Unapproved, a);
  ASSERT_TRUE(three);
  EXPECT_FALSE(budget.take(PeerClass::Unapproved, a));
  // Given back while reading, or after: either frees its share.
  budget.give(*three);
  auto four = budget.take(PeerClass::Unapproved, a);
  ASSERT_TRUE(four);
  budget.request_read(*two);
  budget.request_read(*four);
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, a));   // its fourth, reading
  EXPECT_FALSE(budget.take(PeerClass::Unapproved, a));  // now the address's share is full
  budget.give(*one);
  EXPECT_TRUE(budget.take(PeerClass::Unapproved, a));
  // Approved addresses and loopback are not held to it: spare connections are theirs.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.take(PeerClass::Approved, ip("10.0.0.9")));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.take(PeerClass::Loopback, ip("127.0.0.1")));
}

TEST(WebRemoteAccessRules, ApprovalOnTheTvHandsOutAKeptToken) {
  apoio::TempDir dir;
  const auto file = dir.path() / std::string(kApprovedBrowsersFile);
  const auto phone = ip("10.0.0.7");
  auto access = std::make_unique<WebRemoteAccess>(file);
  EXPECT_TRUE(access->trusted(ip("127.0.0.1"), std::nullopt));
  EXPECT_FALSE(access->trusted(phone, std::nullopt));
  EXPECT_EQ(access->admit_connection(phone)->pool, PeerClass::Unapproved);

  PermissionVerdict verdict;
  std::thread waiter([&] { verdict = access->wait_for_permission(phone); });
  std::optional<WebPermissionPrompt> prompt;
  for (int i = 0; i < 200 && !prompt; ++i, std::this_thread::sleep_for(10ms))
    prompt = access->prompt();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->address, "10.0.0.7");
  EXPECT_LT(prompt->elapsed_ms, 2000u);
  access->answer(prompt->id, true);
  waiter.join();
  ASSERT_EQ(verdict.kind, PermissionVerdict::Kind::Allowed);
  EXPECT_FALSE(access->prompt());

  // The token steers once its cookie was delivered, not before.
  const std::string cookie = "quorvex_controle=" + verdict.token;
  EXPECT_FALSE(access->trusted(phone, cookie));
  EXPECT_FALSE(std::filesystem::exists(file));
  access->delivered(verdict.token, phone);
  EXPECT_TRUE(access->trusted(phone, cookie));
  EXPECT_FALSE(access->trusted(phone, "quorvex_controle=" + new_token()));
  // The address the approved browser asked from takes the approved pool.
  EXPECT_EQ(access->admit_connection(phone)->pool, PeerClass::Approved);

  // Kept privately, as a digest, and read back by the next run.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(apoio::read_all(file).find(verdict.token), std::string::npos);
  // The next run knows the browser's address before any cookie is read.
  access = std::make_unique<WebRemoteAccess>(file);
  EXPECT_EQ(access->admit_connection(phone)->pool, PeerClass::Approved);
  EXPECT_TRUE(access->trusted(phone, cookie));
  EXPECT_EQ(access->approved_count(), 1u);

  // Seen on another address: that one takes the approved pool, the old one no longer, and
  // the file follows.
  const auto moved = ip("10.0.0.8");
  EXPECT_EQ(access->admit_connection(moved)->pool, PeerClass::Unapproved);
  EXPECT_TRUE(access->trusted(moved, cookie));
  EXPECT_EQ(access->admit_connection(moved)->pool, PeerClass::Approved);
  EXPECT_EQ(access->admit_connection(phone)->pool, PeerClass::Unapproved);
  EXPECT_NE(apoio::read_all(file).find("\t10.0.0.8\n"), std::string::npos);
  access = std::make_unique<WebRemoteAccess>(file);
  EXPECT_EQ(access->admit_connection(moved)->pool, PeerClass::Approved);
  EXPECT_EQ(access->admit_connection(phone)->pool, PeerClass::Unapproved);

  access->forget_all();
  EXPECT_FALSE(access->trusted(phone, cookie));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(access->admit_connection(moved)->pool, PeerClass::Unapproved);
}

TEST(WebRemoteAccessRules, AFileOfDigestsAloneStillApproves) {
  apoio::TempDir dir;
  const auto file = dir.path() / std::string(kApprovedBrowsersFile);
  apoio::write_all(file, kDigest + "\n");
  WebRemoteAccess access(file);
  const auto phone = ip("10.0.0.7");
  EXPECT_EQ(access.approved_count(), 1u);
  EXPECT_EQ(access.admit_connection(phone)->pool, PeerClass::Unapproved);
  EXPECT_TRUE(access.trusted(phone, "quorvex_controle=" + kToken));
  // From then on its address is known, and kept privately beside the digest.
  EXPECT_EQ(access.admit_connection(phone)->pool, PeerClass::Approved);
  EXPECT_EQ(apoio::read_all(file), kDigest + "\t10.0.0.7\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WebRemoteAccessRules, RefusalAndStopEndTheWait) {
  using Kind = PermissionVerdict::Kind;
  WebRemoteAccess access(std::nullopt, {}, std::make_shared<base::PermissionWindows>());
  const auto phone = ip("10.0.0.7");
  PermissionVerdict verdict;
  std::thread waiter([&] { verdict = access.wait_for_permission(phone); });
  std::optional<WebPermissionPrompt> prompt;
  for (int i = 0; i < 200 && !prompt; ++i, std::this_thread::sleep_for(10ms))
    prompt = access.prompt();
  ASSERT_TRUE(prompt);
  access.answer(prompt->id, false);
  waiter.join();
  EXPECT_EQ(verdict.kind, Kind::Refused);
  EXPECT_TRUE(verdict.token.empty());
  EXPECT_EQ(access.wait_for_permission(phone).kind, Kind::CoolingDown);
  // After a refusal no device gets a window for a while: answered at once, with the wait.
  verdict = access.wait_for_permission(ip("10.0.0.9"));
  EXPECT_EQ(verdict.kind, Kind::Busy);
  EXPECT_GT(verdict.retry_after, 100s);

  WebRemoteAccess stopping(std::nullopt, {}, std::make_shared<base::PermissionWindows>());
  std::thread other([&] { verdict = stopping.wait_for_permission(ip("10.0.0.8")); });
  for (int i = 0; i < 200 && !stopping.prompt(); ++i) std::this_thread::sleep_for(10ms);
  stopping.stop();
  other.join();
  EXPECT_EQ(verdict.kind, Kind::TimedOut);
}

TEST(WebRemoteAccessRules, OneClickApprovesOneWaitingBrowser) {
  using Kind = PermissionVerdict::Kind;
  WebRemoteAccess access(std::nullopt, {}, std::make_shared<base::PermissionWindows>());
  const auto device = ip("10.0.0.7");
  PermissionVerdict verdicts[2];
  std::thread first([&] { verdicts[0] = access.wait_for_permission(device); });
  std::optional<WebPermissionPrompt> prompt;
  for (int i = 0; i < 200 && !prompt; ++i, std::this_thread::sleep_for(10ms))
    prompt = access.prompt();
  ASSERT_TRUE(prompt);
  // The second "/permissao" from the same device is answered at once, with no token.
  std::thread second([&] { verdicts[1] = access.wait_for_permission(device); });
  second.join();
  access.answer(prompt->id, true);
  first.join();
  EXPECT_EQ(verdicts[0].kind, Kind::Allowed);
  EXPECT_EQ(verdicts[1].kind, Kind::Busy);
  EXPECT_TRUE(verdicts[1].token.empty());
  EXPECT_GT(verdicts[1].retry_after, 50s);
  access.delivered(verdicts[0].token, device);
  EXPECT_EQ(access.approved_count(), 1u);
}

TEST(WebRemoteAccessRules, ABrowserThatLeftLosesItsWindowAndGetsNoToken) {
  using Kind = PermissionVerdict::Kind;
  WebRemoteAccess access(std::nullopt, {}, std::make_shared<base::PermissionWindows>());
  std::atomic<bool> left{false};
  PermissionVerdict verdict{Kind::Allowed, "x"};
  std::thread waiter(
      [&] { verdict = access.wait_for_permission(ip("10.0.0.7"), [&] { return left.load(); }); });
  std::optional<WebPermissionPrompt> prompt;
  for (int i = 0; i < 200 && !prompt; ++i, std::this_thread::sleep_for(10ms))
    prompt = access.prompt();
  ASSERT_TRUE(prompt);
  // Still there: the window stays.
  std::this_thread::sleep_for(kLeaveCheck * 2);
  EXPECT_TRUE(access.prompt());
  const auto gone_at = std::chrono::steady_clock::now();
  left = true;
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - gone_at, kLeaveCheck * 4);
  EXPECT_EQ(verdict.kind, Kind::TimedOut);
  EXPECT_TRUE(verdict.token.empty());
  EXPECT_FALSE(access.prompt());
  // "Permitir" on the window it had changes nothing.
  access.answer(prompt->id, true);
  EXPECT_EQ(access.approved_count(), 0u);
}

TEST(WebRemoteAccessRules, TheOwnersOpeningGoesPastCooldownsQueuesAndFullPools) {
  using Kind = PermissionVerdict::Kind;
  auto opening = std::make_shared<base::PairingOpening>();
  auto windows = std::make_shared<base::PermissionWindows>(base::PermissionWindowLimits{}, opening);
  BudgetLimits limits;
  limits.unapproved = 2;
  WebRemoteAccess access(std::nullopt, limits, windows);
  // A stranger's request is refused: its address cools down, everybody else waits.
  PermissionVerdict stranger;
  std::thread first([&] { stranger = access.wait_for_permission(ip("10.0.0.66")); });
  for (int i = 0; i < 200 && !access.prompt(); ++i) std::this_thread::sleep_for(10ms);
  access.answer(access.prompt()->id, false);
  first.join();
  EXPECT_EQ(stranger.kind, Kind::Refused);
  EXPECT_EQ(access.wait_for_permission(ip("10.0.0.7")).kind, Kind::Busy);
  // Strangers fill the unapproved pool.
  auto s1 = access.admit_connection(ip("10.0.0.66"));
  auto s2 = access.admit_connection(ip("10.0.0.67"));
  ASSERT_TRUE(s1 && s2);
  EXPECT_FALSE(access.admit_connection(ip("10.0.0.7")));

  opening->open(std::chrono::steady_clock::now());
  // A newcomer gets a kept place; an address already holding the pool does not.
  EXPECT_FALSE(access.admit_connection(ip("10.0.0.66")));
  auto kept = access.admit_connection(ip("10.0.0.7"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->kept_for_pairing);
  // The first asker goes past the quiet time, even from a cooling address, and is shown.
  PermissionVerdict owner;
  std::thread second([&] { owner = access.wait_for_permission(ip("10.0.0.66")); });
  std::optional<WebPermissionPrompt> prompt;
  for (int i = 0; i < 200 && !prompt; ++i, std::this_thread::sleep_for(10ms))
    prompt = access.prompt();
  if (!prompt) second.join();  // turned away at once
  ASSERT_TRUE(prompt) << static_cast<int>(owner.kind);
  EXPECT_EQ(prompt->address, "10.0.0.66");
  // Its window holds the opening: the next one waits.
  EXPECT_EQ(access.wait_for_permission(ip("10.0.0.8")).kind, Kind::Busy);
  access.answer(prompt->id, true);
  second.join();
  EXPECT_EQ(owner.kind, Kind::Allowed);
  // Allowed: the opening ended, its places are no longer handed out, the held one goes back.
  EXPECT_EQ(opening->left(std::chrono::steady_clock::now()), 0s);
  EXPECT_FALSE(access.admit_connection(ip("10.0.0.9")));
  access.release_connection(*kept);
  access.release_connection(*s1);
  EXPECT_TRUE(access.admit_connection(ip("10.0.0.9")));
}

TEST(WebRemoteAccessRules, TheOwnersOpeningGoesToABrowserThatCanUseIt) {
  using Kind = PermissionVerdict::Kind;
  auto opening = std::make_shared<base::PairingOpening>();
  auto windows = std::make_shared<base::PermissionWindows>(base::PermissionWindowLimits{}, opening);
  WebRemoteAccess access(std::nullopt, {}, windows);
  const auto wait_prompt = [&](std::string_view address) {
    std::optional<WebPermissionPrompt> p;
    for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(10ms))
      if ((p = access.prompt()) && p->address == address) return p;
    return std::optional<WebPermissionPrompt>{};
  };
  // A stranger's window is on screen when the owner chooses the row: it goes at once (its
  // browser hears nothing more), and that address can't take the opening.
  PermissionVerdict stranger;
  std::thread first([&] { stranger = access.wait_for_permission(ip("10.0.0.66")); });
  ASSERT_TRUE(wait_prompt("10.0.0.66"));
  opening->open(std::chrono::steady_clock::now());
  EXPECT_FALSE(access.prompt());
  first.join();
  EXPECT_EQ(stranger.kind, Kind::TimedOut);
  EXPECT_EQ(access.wait_for_permission(ip("10.0.0.66")).kind, Kind::CoolingDown);
  // The owner's new browser is asked about, and allowed; its reply was never written (it
  // left): nothing is recorded and the opening comes back for the next device.
  PermissionVerdict gone;
  std::thread second([&] { gone = access.wait_for_permission(ip("10.0.0.7")); });
  auto prompt = wait_prompt("10.0.0.7");
  ASSERT_TRUE(prompt);
  access.answer(prompt->id, true);
  second.join();
  ASSERT_EQ(gone.kind, Kind::Allowed);
  EXPECT_EQ(opening->left(std::chrono::steady_clock::now()), 0s);
  access.undelivered(gone);
  EXPECT_EQ(access.approved_count(), 0u);
  EXPECT_GT(opening->left(std::chrono::steady_clock::now()), 100s);
  PermissionVerdict next;
  std::thread third([&] { next = access.wait_for_permission(ip("10.0.0.8")); });
  prompt = wait_prompt("10.0.0.8");
  ASSERT_TRUE(prompt);
  access.answer(prompt->id, true);
  third.join();
  ASSERT_EQ(next.kind, Kind::Allowed);
  access.delivered(next.token, ip("10.0.0.8"));
  EXPECT_EQ(access.approved_count(), 1u);
  EXPECT_EQ(opening->left(std::chrono::steady_clock::now()), 0s);
}

TEST(WebRemoteAccessRules, RoutesOfABrowserNobodyApproved) {
  struct Case {
    std::string request;
    int status;
    std::string body;
    bool waits;
  } cases[] = {
      {post("/cmd"), 403, "permissao", false},
      {"GET /hls?u=http://a/b.m3u8 HTTP/1.1\r\n\r\n", 403, "", false},
      {post("/permissao"), 503, "ocupado", true},
      {post("/permissao", "text/plain"), 404, "nada aqui", false},  // a foreign page's form
      {post("/cmd", "text/plain"), 404, "nada aqui", false},
      {"GET /info HTTP/1.1\r\n\r\n", 200,
       R"({"nome":"Quorvex","versao":"2.5.4","porta":8899,"tipo":"quorvex-pc"})", false},
  };
  for (const auto& c : cases) {
    WebReply r = route(c.request, false);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    EXPECT_EQ(r.await_permission, c.waits) << c.request;
    EXPECT_FALSE(r.input || r.fetch) << c.request;
  }
  EXPECT_EQ(route(post("/permissao"), true).status, 200);
  EXPECT_FALSE(route(post("/permissao"), true).await_permission);

  using Kind = PermissionVerdict::Kind;
  const struct {
    Kind kind;
    int status;
    const char* body;
  } verdicts[] = {{Kind::Allowed, 200, "ok"},
                  {Kind::Refused, 403, "recusado"},
                  {Kind::TimedOut, 403, "sem resposta"},
                  {Kind::CoolingDown, 429, "espere"},
                  {Kind::Busy, 503, "ocupado"}};
  for (const auto& v : verdicts) {
    WebReply r = permission_reply({v.kind, v.kind == Kind::Allowed ? kToken : ""});
    EXPECT_EQ(r.status, v.status);
    EXPECT_EQ(r.body, v.body);
    EXPECT_EQ(r.set_cookie.empty(), v.kind != Kind::Allowed);
  }
  // Turned away at once: the browser hears when asking again makes sense.
  const WebReply busy = permission_reply({Kind::Busy, "", 118s});
  EXPECT_EQ(busy.retry_after, 118u);
  EXPECT_EQ(format_web_remote_response(busy.status, busy.type, busy.body, "", busy.retry_after),
            "HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/plain\r\nretry-after: 118\r\n"
            "content-length: 7\r\nconnection: close\r\n\r\nocupado");
  EXPECT_EQ(
      format_web_remote_response(200, "text/plain", "ok", remote_cookie_header(kToken)),
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nset-cookie: quorvex_controle=" + kToken +
          "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict\r\n"
          "cache-control: no-store\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok");
  EXPECT_FALSE(format_web_remote_response(200, "text/plain", "", "a\r\nb: c"));
}
