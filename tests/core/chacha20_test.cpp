// ChaCha20 against the published test vectors: the block function, the
// keystream XOR over several blocks, and keys, nonces and counters that set
// every word of the state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chacha20.h"

namespace {

std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

struct block_case {
    const char* key;
    uint32_t counter;
    const char* nonce;
    const char* block;
};

const block_case block_cases[] = {
    // The block function's worked example.
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1, "000000090000004a00000000",
     "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
     "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
    // Key stream vectors: all-zero key and nonce at counters 0 and 1.
    {"0000000000000000000000000000000000000000000000000000000000000000", 0, "000000000000000000000000",
     "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
     "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
    {"0000000000000000000000000000000000000000000000000000000000000000", 1, "000000000000000000000000",
     "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
     "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
    // The last key byte, then a nonce byte, then a high counter.
    {"0000000000000000000000000000000000000000000000000000000000000001", 1, "000000000000000000000000",
     "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
     "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
    {"00ff000000000000000000000000000000000000000000000000000000000000", 2, "000000000000000000000000",
     "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca"
     "13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
    {"0000000000000000000000000000000000000000000000000000000000000000", 0, "000000000000000000000002",
     "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c7"
     "8a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d"},
};

}  // namespace

TEST(chacha20, blocks_match_the_published_vectors)
{
    for (const block_case& c : block_cases) {
        const std::vector<uint8_t> key = hex(c.key), nonce = hex(c.nonce), expected = hex(c.block);
        ASSERT_EQ(key.size(), chacha20_key_bytes);
        ASSERT_EQ(nonce.size(), chacha20_nonce_bytes);
        uint8_t out[chacha20_block_bytes];
        chacha20_block(key.data(), c.counter, nonce.data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), expected) << c.key << " " << c.counter << " " << c.nonce;
    }
}

TEST(chacha20, encryption_matches_the_published_vector_and_decrypts_in_place)
{
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    const std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::vector<uint8_t> nonce = hex("000000000000004a00000000");
    const std::vector<uint8_t> expected = hex(
        "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
        "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
        "5af90bbf74a35be6b40b8eedf2785e42874d");
    std::vector<uint8_t> buffer(text.begin(), text.end());
    chacha20_xor(key.data(), 1, nonce.data(), buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(buffer, expected);
    chacha20_xor(key.data(), 1, nonce.data(), buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text);
}
