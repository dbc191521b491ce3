/* Type finding for every format the library plays. */
#ifndef GST_QUIBEL_TYPEFIND_H
#define GST_QUIBEL_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean gst_quibel_typefind_register (GstPlugin * plugin);

G_END_DECLS

#endif
