// Discovery, pairing, restore and disconnect against the fake bridge.
#include <fstream>
#include <sstream>

#include "hue/config.hpp"
#include "hue_test_support.hpp"
#include "net/endpoints.hpp"

namespace corvane::hue::testing {
namespace {

using nlohmann::json;

// Follows a bridge from discovery through pairing and restore to disconnect, using a fake
// discovery service and a fake bridge. Pairing obtains a key from the bridge, keeps it in the
// state and saves it to the config file; restore reads that file and connects only if the bridge
// accepts the key; disconnect clears both places. The tests check state, file and recorded
// requests separately, because a failed step must not leave one of them changed.
class HueDiscoveryTest : public HueTest {
 protected:
  void SetUp() override {
    HueTest::SetUp();
    // Discovery looks its address up under this name, so the calls go to the fake and not to the
    // public service.
    net::set_endpoint("hue_discovery", discovery_.url());
  }
  fakes::HueDiscovery discovery_;
};

TEST_F(HueDiscoveryTest, EmptyReplyAnswersNoBridges) {
  // Finding nothing is a success with an empty list, which callers can tell apart from a failed
  // request.
  discovery_.set_bridges(json::array());
  auto bridges = run(hue_discover_bridges());
  ASSERT_TRUE(bridges) << bridges.error();
  EXPECT_TRUE(bridges->empty());
}

TEST_F(HueDiscoveryTest, TwoBridgesInReplyOrder) {
  // The second entry has no port, which is optional. The larger address comes first, so a listing
  // sorted by address would fail.
  discovery_.set_bridges(json::array({{{"id", "b1"}, {"internalipaddress", "192.168.1.20"}, {"port", 443}},
                                      {{"id", "b2"}, {"internalipaddress", "10.0.0.7"}}}));
  auto bridges = run(hue_discover_bridges());
  ASSERT_TRUE(bridges) << bridges.error();
  ASSERT_EQ(bridges->size(), 2u);
  EXPECT_EQ((*bridges)[0].id, "b1");
  EXPECT_EQ((*bridges)[0].ip, "192.168.1.20");
  EXPECT_EQ((*bridges)[0].name, "Philips Hue (192.168.1.20)");
  EXPECT_EQ((*bridges)[1].ip, "10.0.0.7");
}

TEST_F(HueDiscoveryTest, AddressThatIsNoIpLiteralIsNotOffered) {
  // Only the offending entry is dropped. Its address starts like an IP but carries a path and a
  // fragment, which would change the target of any URL built from it.
  discovery_.set_bridges(json::array({{{"id", "bad"}, {"internalipaddress", "10.0.0.7/api/x#"}},
                                      {{"id", "good"}, {"internalipaddress", "10.0.0.8"}}}));
  auto bridges = run(hue_discover_bridges());
  ASSERT_TRUE(bridges) << bridges.error();
  ASSERT_EQ(bridges->size(), 1u);
  EXPECT_EQ((*bridges)[0].id, "good");
}

TEST_F(HueDiscoveryTest, Failures) {
  // A missing required key fails the whole reply, unlike a malformed address, which costs only its
  // own entry.
  discovery_.set_reply(200, R"([{"id":"b1"}])");
  EXPECT_TRUE(run(hue_discover_bridges()).error().starts_with("Failed to parse discovery response: "));
  // The body alone would parse as an empty list, so the status has to be looked at first.
  discovery_.set_reply(503, "[]");
  EXPECT_EQ(run(hue_discover_bridges()).error(), "Failed to contact Hue discovery service");
  net::set_endpoint("hue_discovery", "http://127.0.0.1:1/");
  EXPECT_EQ(run(hue_discover_bridges()).error(),
            "Discovery request failed: could not reach 127.0.0.1: nothing answered there, or the network is down");
  // Offline: the name is not found (a label this long fails without asking a name server).
  const std::string unknown = std::string(70, 'd') + ".test";
  // DNS allows 63 characters in a label, so a name with 70 is rejected locally.
  net::set_endpoint("hue_discovery", "https://" + unknown + "/");
  EXPECT_EQ(run(hue_discover_bridges()).error(),
            "Discovery request failed: could not reach " + unknown +
                ": no network connection or the name could not be found");
}

TEST_F(HueTest, PairingNeedsTheLinkButton) {
  auto refused = run(hue_link_bridge(*state_, bridge_.address()));
  EXPECT_EQ(refused.error(), "Link button not pressed. Press the button on your Hue Bridge and try again.");
  EXPECT_FALSE(run(get_hue_status(*state_))->connected);
  // A refused pairing must not leave a file behind, or the next restore would try it.
  EXPECT_FALSE(on_disk(config_file()));
  ASSERT_EQ(bridge_.requests().size(), 1u);
  EXPECT_EQ(json::parse(bridge_.requests()[0].body), json({{"devicetype", "vessrin_pro#app"}}));

  // The same call is repeated with only the button changed, so the first refusal must not block a
  // later try.
  bridge_.press_link_button();
  auto username = run(hue_link_bridge(*state_, bridge_.address()));
  ASSERT_TRUE(username) << username.error();
  EXPECT_TRUE(bridge_.knows_user(*username));
  auto status = run(get_hue_status(*state_));
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->bridge_ip, bridge_.address());
  // The fake bridge does have lights; neither the pairing nor the status call counts them.
  EXPECT_EQ(status->lights_count, 0u);
  auto saved = load_saved_hue_config();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bridge_ip, bridge_.address());
  EXPECT_EQ(saved->username, *username);
}

TEST_F(HueTest, PairingRejectsAddressesThatAreNoIpLiteral) {
  for (std::string address : {"evil.example", "127.0.0.1/x?", "127.0.0.1:1@evil"}) {
    EXPECT_EQ(run(hue_link_bridge(*state_, address)).error(), kInvalidAddress) << address;
    EXPECT_EQ(run(hue_set_credentials(*state_, address, "k")).error(), kInvalidAddress) << address;
  }
  EXPECT_FALSE(run(get_hue_status(*state_))->connected);
}

TEST_F(HueTest, RestoreWithAValidKey) {
  ASSERT_TRUE(save_hue_config(bridge_.address(), "key-1").wait());
  bridge_.add_user("key-1");
  auto status = run(hue_restore(*state_));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(status->bridge_ip, bridge_.address());
  EXPECT_TRUE(run(hue_get_lights(*state_)));
}

TEST_F(HueTest, RestoreWithARevokedKeyStaysDisconnected) {
  // This key is never added to the fake bridge, so the bridge does not know it.
  ASSERT_TRUE(save_hue_config(bridge_.address(), "revoked").wait());
  auto status = run(hue_restore(*state_));
  // The call itself succeeds; the refused key shows only in the status.
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->connected);
  // The address is not kept either, which is why the listing below reports no bridge and not a
  // missing key.
  EXPECT_FALSE(status->bridge_ip);
  EXPECT_EQ(run(hue_get_lights(*state_)).error(), "Not connected to any bridge");
}

TEST_F(HueTest, RestoreLeavesAnEarlierPairingAlone) {
  pair("key-1");
  storage::drain_writes();  // the pairing's save, handed over by its worker
  std::filesystem::remove(config_file());
  // The answer describes this restore, not the state: it says not connected although the pairing
  // is still held, as the last check shows.
  EXPECT_FALSE(run(hue_restore(*state_))->connected);
  // Now the file is there but the key cannot be checked, since the bridge gives no answer. Restore
  // has to give up in bounded time.
  bridge_.set_silent(true);
  ASSERT_TRUE(save_hue_config(bridge_.address(), "key-1").wait());
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(hue_restore(*state_))->connected);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  bridge_.set_silent(false);
  EXPECT_TRUE(run(get_hue_status(*state_))->connected);
}

TEST_F(HueTest, DisconnectForgetsStateAndFile) {
  pair();
  ASSERT_TRUE(run(hue_disconnect(*state_)));
  // Disconnecting again is no error, though state and file are already gone.
  EXPECT_TRUE(run(hue_disconnect(*state_)));
  EXPECT_FALSE(on_disk(config_file()));
  auto status = run(get_hue_status(*state_));
  EXPECT_FALSE(status->connected);
  EXPECT_FALSE(status->bridge_ip);
  EXPECT_FALSE(run(hue_restore(*state_))->connected);
  // Disconnect works locally and tells the bridge nothing, and a restore without a file does not
  // contact it.
  EXPECT_TRUE(bridge_.requests().empty());
}

}  // namespace
}  // namespace corvane::hue::testing
