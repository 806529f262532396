#version 130
// The first channel as gray.
uniform sampler2D uTexSource;
in vec2 texture_coordinate;

void main()
{
    float value = texture2D(uTexSource, texture_coordinate).r;
    gl_FragColor = vec4(value, value, value, 1.0);
}
