/*
 * Holds each thread's active-profile pointer, which starts null, so timing is off.
 */
#include "profile.hpp"

namespace corvane::whisper {

thread_local EncoderProfile* t_profile = nullptr;

}  // namespace corvane::whisper
