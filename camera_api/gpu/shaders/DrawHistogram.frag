#version 130
// A channel is lit while its value at the pixel's column exceeds the pixel's height.
uniform sampler2D uTexSource;
in vec2 texture_coordinate;

void main()
{
    vec4 c = texture2D(uTexSource, vec2(texture_coordinate.s, 0.5));
    float t = texture_coordinate.t;
    gl_FragColor = vec4(c.r > t ? 1.0 : 0.0, c.g > t ? 1.0 : 0.0, c.b > t ? 1.0 : 0.0, 0.0);
}
