#pragma once
// Test builds only: the certificate authority of a test's own HTTPS server, named by
// LARKSPUR_TEST_KOB_CA (a PEM file), which the platform window and the connections reader then
// trust besides the system's. Other builds never read it and always answer "".

#include <string>

namespace larkspur::kob {

std::string test_ca_pem();

}  // namespace larkspur::kob
