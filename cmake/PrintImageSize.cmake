file(SIZE ${IMAGE} Size)
get_filename_component(Name ${IMAGE} NAME)
message(STATUS "${Name}: ${Size} bytes")
