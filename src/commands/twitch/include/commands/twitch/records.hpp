#pragma once
// Every record of the Twitch account, channel-point and redemption features.
#include "commands/twitch/account_records.hpp"
#include "commands/twitch/poll_records.hpp"
#include "commands/twitch/redemption_queue_records.hpp"
#include "commands/twitch/reward_config_records.hpp"
#include "commands/twitch/reward_records.hpp"
