#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  return rw::run(rw::platform::arguments(argc, argv));
}
