/*
 * Prepares the process before reading arguments; the driver's result becomes the exit status.
 */
#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  rw::platform::prepareProcess();
  return rw::run(rw::platform::arguments(argc, argv));
}
