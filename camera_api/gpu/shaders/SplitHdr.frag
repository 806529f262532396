#version 130
// Rows carry two exposures in alternating pairs: the upper half receives the pairs 0-1, 4-5, ...
// and the lower half the pairs 2-3, 6-7, ..., each pair in its own order.
uniform sampler2D uTexSource;
in vec2 texture_coordinate;

void main()
{
    ivec2 size = textureSize(uTexSource, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    int m = pixel.y % 2;
    int row = texture_coordinate.t < 0.5 ? 2 * pixel.y - m : 2 * (pixel.y - size.y / 2) - m + 2;
    // Odd heights would reach one row past the end.
    gl_FragColor = texelFetch(uTexSource, ivec2(pixel.x, clamp(row, 0, size.y - 1)), 0);
}
