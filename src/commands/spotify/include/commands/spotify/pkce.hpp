#pragma once
// PKCE's encoding and S256 challenge, one piece for the sign-in and for the
// fake account service that checks it, so the two cannot agree on a wrong one.
#include <cstddef>
#include <string>

namespace corvane::spotify {

// Base64url without padding.
std::string base64url(const unsigned char* data, std::size_t size);
// BASE64URL(SHA-256(verifier)).
std::string challenge_of(const std::string& verifier);

}  // namespace corvane::spotify
