#include "tls/builtin_certificates.h"

// Made for this system (openssl req -x509, P-256, CA:TRUE, keyCertSign and
// cRLSign, valid until 2051).
const char fenk_device_ca_text[] =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIBpTCCAUygAwIBAgITAXdEUDVDM/LeDiz5BngRqZeU7DAKBggqhkjOPQQDAjAg\r\n"
    "MR4wHAYDVQQDDBVGZW5rIFRlY2hub2xvZ3kgQUcgQ0EwIBcNMjYxMjI4MjEzNTIz\r\n"
    "WhgPMjA1MTEyMjIyMTM1MjNaMCAxHjAcBgNVBAMMFUZlbmsgVGVjaG5vbG9neSBB\r\n"
    "RyBDQTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABFQvACzHAO09821CN1GE/jz4\r\n"
    "INhRkNprMAFB0zwN0iS+RfCYl0eeMrlzCL14qoBpx+DoUrxSgLi8lYpz+hUEXa2j\r\n"
    "YzBhMB0GA1UdDgQWBBQAV+iVrBmjEzTO8eJyT6tBejPUOzAfBgNVHSMEGDAWgBQA\r\n"
    "V+iVrBmjEzTO8eJyT6tBejPUOzAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQE\r\n"
    "AwIBBjAKBggqhkjOPQQDAgNHADBEAiBR0+c2IBA38DRI4uq6QgnrbKQO7VnFXOdz\r\n"
    "z6QJZZoPsQIgVeHI26c5JaYTL2ZhikSNBZ8/Ivqh+xwFmsGE026fIC0=\r\n"
    "-----END CERTIFICATE-----\r\n";
