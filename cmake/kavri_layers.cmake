# The layers of the tree and the headers each offers the others. Read by
# cmake/check_layers.cmake, which ctest runs as layers.includes over every
# quoted include: a file may include the headers of its own layer and the
# entry headers of the layers it USES; anything else reaches past a layer's
# entries or skips a layer. (Includes are spelled from the tree's root or from
# include/, so the compiler alone would allow any.)
#
# kavri_layer(<name> FOLDERS <folders> [USES <layers>] [ENTRIES <headers or globs>] [ANY])
# A file belongs to the layer with the longest matching folder. ENTRIES may
# name another layer's header that this layer's interface is written in (the
# PRP client speaks in the codec's records), so its users get that one too.
# ANY: test code, which may include every header.

# Base layers, usable by every layer above them.
kavri_layer(public      FOLDERS include
                        ENTRIES include/kavri/*.h)
kavri_layer(flavor      FOLDERS flavor
                        ENTRIES flavor/flavor.h flavor/flavor_link.h flavor/library_versions.h)
kavri_layer(logging     FOLDERS logging         USES flavor
                        ENTRIES logging/logging_route.h logging/log_throttle.h)
kavri_layer(sif         FOLDERS sif             USES flavor logging
                        ENTRIES sif/sif_posix.h)
# Subsystem 1: transport and PRP codec.
kavri_layer(transport   FOLDERS protocols/transport                 USES flavor logging sif
                        ENTRIES protocols/transport/src/transport.h)
kavri_layer(prp_codec   FOLDERS protocols/platform_runtime_protocol USES flavor logging
                        ENTRIES protocols/platform_runtime_protocol/src/prp_enums.h
                                protocols/platform_runtime_protocol/src/prp_error.h
                                protocols/platform_runtime_protocol/src/prp_message.h
                                protocols/platform_runtime_protocol/src/prp_*_records.h
                                protocols/platform_runtime_protocol/src/prp_accumulator.h
                                protocols/platform_runtime_protocol/src/prp_frame.h
                                protocols/platform_runtime_protocol/src/prp_serialize.h
                                protocols/platform_runtime_protocol/src/prp_deserialize.h
                                protocols/platform_runtime_protocol/src/prp_allocator.h)
# Subsystem 6: vesp, the local service protocol (full library only). Its
# FlatBuffers code, generated at build time, is included by nothing outside it.
kavri_layer(vesp        FOLDERS protocols/velmo_service_protocol    USES logging
                        ENTRIES protocols/velmo_service_protocol/src/service_protocol.h
                                protocols/velmo_service_protocol/src/service_protocol_parser.h)
# The client of the local device-engine service, a layer above the device
# engine's core, whose allocator and log sink it uses.
kavri_layer(services    FOLDERS protocols/velmo_service_protocol/src/services
                        USES logging sif transport vesp core
                        ENTRIES protocols/velmo_service_protocol/src/services/services.h)
# Subsystem 2: the device engine. The PRP client's interface is written in the
# codec's records, which its users therefore see; never the transport (the
# lean device layer's wait hands the front's wait objects to transport_wait,
# declared through the front's own header).
kavri_layer(prp_client  FOLDERS clients/velmo/prp_client  USES flavor logging sif transport prp_codec
                        ENTRIES clients/velmo/prp_client/src/prp_client.h
                                clients/velmo/prp_client/src/lean/prp_client_lean.h
                                clients/velmo/prp_client/src/lean/hox_runtime.h
                                clients/velmo/prp_client/src/notification_properties.h
                                protocols/platform_runtime_protocol/src/prp_enums.h
                                protocols/platform_runtime_protocol/src/prp_error.h
                                protocols/platform_runtime_protocol/src/prp_message.h
                                protocols/platform_runtime_protocol/src/prp_*_records.h)
kavri_layer(core        FOLDERS clients/velmo/src/core    USES flavor logging sif public prp_client legacy_vlp ipc_service
                        ENTRIES clients/velmo/src/core/*.h)
kavri_layer(api         FOLDERS clients/velmo/src/api     USES flavor logging public core legacy_vlp)
# The shared libraries and the examples see the public interface only.
kavri_layer(lib         FOLDERS lib                       USES public)
kavri_layer(examples    FOLDERS examples                  USES public)
# Subsystem 3 (and the lean library's buffered delivery): the research layer
# sits on the exported headers and the device engine's internal entries. The
# browsers sit above its tracker cache, which they feed, and ask the device
# engine which address schemes it serves before offering a typed address; the
# library's lifecycle in turn starts and stops their thread through its one
# entry.
kavri_layer(research    FOLDERS research                  USES flavor logging sif public core browser
                        ENTRIES research/eyetrackercache.h research/kavri_orv_internal.h research/kavri_time.h)
kavri_layer(browser     FOLDERS browser                   USES flavor public core research
                        ENTRIES browser/eyetrackerbrowser.h)
# Subsystem 4 (full library only): the legacy trackers' packet codec.
kavri_layer(wpk         FOLDERS wpk
                        ENTRIES wpk/libwpk.h)
# The legacy tracker client's folder: the vlp protocol, the tracker client
# over the transport, and the legacy platform module above it, which logs
# through the device engine's API context, implements the platform-module
# interface and reaches the local service through its client. The module's
# header is what the device engine sees.
kavri_layer(legacy_vlp  FOLDERS clients/velmo/src/core/legacy_vlp
                        USES wpk logging sif transport core public platform_module services
                        ENTRIES clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h
                                clients/velmo/src/core/legacy_vlp/platmod_extensions.h
                                clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h)
# Subsystem 5: the platform-module interface (the legacy module implements
# it) and the embedded runtime service that hosts a module.
kavri_layer(platform_module FOLDERS platform_runtimes/common/platform_module USES flavor
                        ENTRIES platform_runtimes/common/platform_module/platform_module.h)
kavri_layer(ipc_service FOLDERS platform_runtimes/common/ipc_service
                        USES flavor logging sif transport prp_codec platform_module
                        ENTRIES platform_runtimes/common/ipc_service/src/pr_ipc_service.h)
# Test code: tests and their peers, fuzz targets, benchmarks.
kavri_layer(tests       FOLDERS tests fuzz bench          ANY)
# Top-level folders without code.
set(kavri_folders_without_code build cmake scripts .git)
