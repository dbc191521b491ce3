/* The quibel plugin: the decoder and the type finders. */
#include <gst/gst.h>

#include "quibeldec.h"
#include "typefind.h"

/* GST_PLUGIN_DEFINE needs PACKAGE to be defined: it becomes the plugin's source name. */
#define PACKAGE "quibel"
#ifndef QUIBEL_PLUGIN_VERSION
#define QUIBEL_PLUGIN_VERSION "1.0.0"
#endif

static gboolean
plugin_init (GstPlugin * plugin)
{
  gboolean ok = gst_quibel_typefind_register (plugin);
  /* With &= rather than &&, the decoder is registered even when the type finders fail; either
     failure still makes the result FALSE. */
  ok &= GST_ELEMENT_REGISTER (quibeldec, plugin);
  return ok;
}

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, quibel,
    "ZX-Spectrum AY-3-8910 / YM2149 chip music: tracker modules, register "
    "recordings and AY files, type finding and decoding",
    plugin_init, QUIBEL_PLUGIN_VERSION, "MIT/X11", "quibel", "quibel")
