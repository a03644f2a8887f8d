#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "service/cards/PayloadCodec.h"

// Test driver that lets a script hold the codec against another DES implementation:
//   encrypt                   standard input (any bytes) to a payload on standard output
//   decrypt                   payload on standard input to the plain bytes on standard output
//   credentials USER PASSWORD payload on standard input; exit status 0 when it reads as these
int main(int argc, char** argv) {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string output;
    if (mode == "encrypt" && PayloadCodec::encryptPayload(input, output)) {
        std::cout << output;
        return 0;
    }
    if (mode == "decrypt" && PayloadCodec::decryptPayload(input, output)) {
        std::cout << output;
        return 0;
    }
    if (mode == "credentials" && argc == 4 && PayloadCodec::decryptPayload(input, output)) {
        std::string user;
        std::string password;
        return PayloadCodec::parseCredentialJson(output, user, password) && user == argv[2] &&
                       password == argv[3]
                   ? 0
                   : 1;
    }
    return 2;
}
