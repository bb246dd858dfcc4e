#include "driver/intro.h"

#include "platform/pc.h"

namespace driver {

int IntroMain() {
  if (!platform::CoprocessorPresent()) {
    platform::DosWrite("Numeric co-processor required\r\n");
    return 255;
  }
  platform::AnnounceScene("end");
  platform::DosWrite("Yet Another Sideways Production!\r\n");
  platform::DosWrite("Please keep in mind that this is only a 32kb intro!\r\n");
  return 0;
}

}  // namespace driver
